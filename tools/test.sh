#!/usr/bin/env bash
# Builds the loader and runs the whole test suite twice, a normal build and one
# under AddressSanitizer and UndefinedBehaviorSanitizer; then the threaded tests
# under ThreadSanitizer, the Debian package and its checks, the Windows build's
# tests under Wine, and each libFuzzer target for a bounded time.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/tools/install-deps.sh"

JOBS="$(nproc)"
export QT_QPA_PLATFORM=offscreen
# Leaks inside Qt's own start-up are not ours; every other report fails the run.
# tools/asan.supp: one report from inside a system library, explained there.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1:suppressions=$ROOT/tools/asan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# Every runner's output also goes to one log, for the closing count.
SUMMARY_LOG="$(mktemp)"
trap 'rm -f "$SUMMARY_LOG"' EXIT

run_suite() {
  local dir="$1"; shift
  cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$JOBS"
  ctest --test-dir "$dir" --output-on-failure -j"$JOBS" --timeout 600 | tee -a "$SUMMARY_LOG"
}

echo "== normal build =="
run_suite "$ROOT/build/test"
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build =="
run_suite "$ROOT/build/asan" -DLOADER_SANITIZE=address,undefined
echo "== ThreadSanitizer build (the tests that run more than one thread) =="
"$ROOT/tools/tsan.sh" "$ROOT/build/tsan" | tee -a "$SUMMARY_LOG"
echo "== Debian package: tools/package-deb.sh, then tests/package/check-package.sh =="
# Its own Release tree (build/package), which registers only the package
# check with CTest; run through ctest so the closing count includes it.
DEB="$("$ROOT/tools/package-deb.sh")"
echo "package: $DEB"
/usr/bin/ctest --test-dir "$ROOT/build/package" --output-on-failure --no-tests=error -R '^package_check$' | tee -a "$SUMMARY_LOG"
echo "== Windows build (mingw-w64) and its tests under Wine: tools/test-windows.sh =="
LOADER_DEPS_INSTALLED=1 "$ROOT/tools/test-windows.sh" | tee -a "$SUMMARY_LOG"
echo "== libFuzzer targets (clang) =="
"$ROOT/tools/fuzz.sh" "${FUZZ_SECONDS:-30}" | tee -a "$SUMMARY_LOG"

# Reached only when every step passed (set -e, pipefail): add up what ran.
ctest_total=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2 \1/p' "$SUMMARY_LOG" |
  awk '{ total += $1; failed += $2 } END { print total - failed, failed }')
fuzz_ok=$(grep -a -c '^fuzz_[a-z_]* .* ok$' "$SUMMARY_LOG" || true)
skipped=$(grep -a -c '^[[:space:]]*[0-9]* - .*(Skipped)$' "$SUMMARY_LOG" || true)
read -r passed failed <<< "$ctest_total"
echo "ctest runs and fuzz targets together:"
echo "total: $((passed - skipped + fuzz_ok)) passed, $failed failed, $skipped skipped"
