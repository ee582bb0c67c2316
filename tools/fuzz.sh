#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehavior-
# Sanitizer) and runs each for a bounded time against its seed corpus.
#
#   tools/fuzz.sh [SECONDS] [--update-corpus]
#
# SECONDS per target: the first argument, else $FUZZ_SECONDS, else 30.
# Runs work on a temporary copy of fuzz/corpus/<target>; --update-corpus merges
# what a run found that adds coverage back into fuzz/corpus/<target>.
# $FUZZ_BUILD_DIR (default build/fuzz) is the build directory; $FUZZ_TARGETS
# (space-separated) runs a subset. Crash inputs are kept in
# <build>/fuzz-artifacts/<target>/. Exits non-zero on any finding (crash,
# sanitizer report, leak, time-out, broken rule) or build failure.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"

SECONDS_PER_TARGET="${FUZZ_SECONDS:-30}"
UPDATE_CORPUS=0
for arg in "$@"; do
  case "$arg" in
    --update-corpus) UPDATE_CORPUS=1 ;;
    ''|*[!0-9]*) echo "usage: $0 [SECONDS] [--update-corpus]" >&2; exit 2 ;;
    *) SECONDS_PER_TARGET="$arg" ;;
  esac
done

"$ROOT/tools/install-deps.sh"

BUILD="${FUZZ_BUILD_DIR:-$ROOT/build/fuzz}"
TARGETS=(${FUZZ_TARGETS:-fuzz_settings fuzz_port_map fuzz_uir fuzz_receive})

# The fuzz preset (CMakePresets.json): clang, LOADER_FUZZ=ON, RelWithDebInfo,
# ccache with paths relative to the tree, so that every worktree shares its
# entries; the tree is $BUILD. The machine is shared: two jobs.
(cd "$ROOT" && /usr/bin/cmake --preset fuzz -B "$BUILD" >/dev/null)
/usr/bin/cmake --build "$BUILD" -j2 --target "${TARGETS[@]}"

# The targets use no Qt, so a leak is a finding like any other.
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/loader-fuzz-XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

failed=0
summary=()
for target in "${TARGETS[@]}"; do
  binary="$BUILD/fuzz/$target"
  seeds="$ROOT/fuzz/corpus/$target"
  corpus="$WORK/$target"
  artifacts="$BUILD/fuzz-artifacts/$target"
  log="$WORK/$target.log"
  mkdir -p "$corpus" "$artifacts"
  cp -r "$seeds/." "$corpus/"
  dict=()
  [ -f "$ROOT/fuzz/$target.dict" ] && dict=(-dict="$ROOT/fuzz/$target.dict")

  echo "== $target: ${SECONDS_PER_TARGET} s"
  start=$(date +%s)
  status=0
  "$binary" "$corpus" "${dict[@]}" -max_total_time="$SECONDS_PER_TARGET" -timeout=60 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" >"$log" 2>&1 || status=$?
  elapsed=$(( $(date +%s) - start ))
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  [ -n "$runs" ] || runs="$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -1)"
  if [ "$status" -eq 0 ]; then
    result="ok"
  else
    failed=1
    result="FINDING (exit $status)"
    grep -E "ERROR|SUMMARY|rule broken|Test unit written" "$log" | head -20 >&2 || true
    echo "   full log: $artifacts/last-run.log" >&2
    cp "$log" "$artifacts/last-run.log"
  fi
  if [ "$status" -eq 0 ] && [ "$UPDATE_CORPUS" -eq 1 ]; then
    # Only inputs that add coverage join the kept corpus.
    "$binary" -merge=1 "$seeds" "$corpus" >>"$log" 2>&1 || { failed=1; result="merge failed"; }
  fi
  summary+=("$(printf '%-14s %10s executions %5s s  %s' "$target" "${runs:-?}" "$elapsed" "$result")")
done

echo "== summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
