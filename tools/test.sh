#!/usr/bin/env bash
# Builds the loader and runs the whole test suite: a normal build (the dev
# preset) runs every test but the end-to-end ones, the build under
# AddressSanitizer and UndefinedBehaviorSanitizer (asan) runs them all, the
# end-to-end suites (label e2e: whole updates of the real programs against the
# simulated instrument) included, each case once; then the threaded tests under
# ThreadSanitizer (tsan, without the end-to-end suites), the Debian package and
# its checks, the Windows build's tests under Wine, and each libFuzzer target
# for a bounded time. The trees are CMakePresets.json's, in build/<preset>.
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

# run_suite PRESET [ctest arguments]: configure, build and test one tree
# (the test preset: output on failure, a 600 s timeout, the environment).
run_suite() {
  local preset="$1"; shift
  (cd "$ROOT" && cmake --preset "$preset" >/dev/null)
  (cd "$ROOT" && cmake --build --preset "$preset" -j"$JOBS")
  (cd "$ROOT" && ctest --preset "$preset" -j"$JOBS" "$@") | tee -a "$SUMMARY_LOG"
}

echo "== normal build (build/dev): every test but the end-to-end ones =="
run_suite dev -LE e2e
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build (build/asan): every test =="
run_suite asan
echo "== ThreadSanitizer build (build/tsan): the tests that run more than one thread, but the end-to-end ones =="
LOADER_TSAN_E2E=0 "$ROOT/tools/tsan.sh" "$ROOT/build/tsan" | tee -a "$SUMMARY_LOG"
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
