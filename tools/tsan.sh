#!/usr/bin/env bash
# Builds the loader under ThreadSanitizer (the tsan preset) and runs the tests
# that put more than one thread to work: the worker pool (tests/base), the
# panel layer's cross-thread queue and the loop without a window (tests/ui),
# the serial layer's writes racing a close (tests/serial), the transfer worker
# (tests/update), the report index's writers at once (tests/report), the
# quit-signal listener (tests/app), the command line (tests/cli: its reader
# threads, its children, its signals) and whole updates against the simulated
# instrument, including the fault matrix and the soak (tests/e2e). Any report
# fails the run.
#
#   tools/tsan.sh [build-dir]      (default: build/tsan; LOADER_JOBS=N: N jobs, else nproc)
#
# LOADER_TSAN_E2E=0 leaves out the end-to-end suites (label e2e, whole updates
# of the real programs): tools/test.sh runs those once, in the AddressSanitizer
# build, and runs here only the rest.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build/tsan}"
JOBS="${LOADER_JOBS:-$(nproc)}"
E2E="${LOADER_TSAN_E2E:-1}"

export QT_QPA_PLATFORM=offscreen
# halt_on_error: the first report ends the test process with a failure, so
# ctest fails; the suppressions cover Qt's own insides only (see the file).
export TSAN_OPTIONS="suppressions=$ROOT/tools/tsan.supp:halt_on_error=1:second_deadlock_stack=1:report_signal_unsafe=0"

(cd "$ROOT" && /usr/bin/cmake --preset tsan -B "$BUILD" >/dev/null)
TARGETS=(base_tests image_tests ui_text_tests ui_headless_tests ui_panel_tests ui_locale_tests serial_tests
  update_tests update_worker_tests release_gate_tests release_window_tests report_tests
  app_tests session_inhibit_tests
  cli_tests cli_options_tests loaderRV2207-KD818 loaderRV2207-KD818-cli sim_instrument)
# Programs whose tests are all end to end.
E2E_TARGETS=(e2e_plug_in_tests e2e_tests e2e_fault_matrix_tests e2e_soak_tests e2e_release_window_tests
  release_cli_tests)
FILTER=()
if [ "$E2E" = 0 ]; then
  # The end-to-end programs are not built: ctest stands a "<program>_NOT_BUILT"
  # test in for each, which is left out with them.
  FILTER=(-LE e2e -E "^($(IFS='|'; echo "${E2E_TARGETS[*]}"))_NOT_BUILT\$")
else
  TARGETS+=("${E2E_TARGETS[@]}")
fi
/usr/bin/cmake --build "$BUILD" -j"$JOBS" --target "${TARGETS[@]}"

status=0
for area in base image ui serial update report app cli e2e; do
  echo "== ThreadSanitizer: tests/$area =="
  # tests/e2e, all end to end, has none left under -LE e2e.
  /usr/bin/ctest --test-dir "$BUILD/tests/$area" --output-on-failure -j"$JOBS" --timeout 600 \
    --no-tests=ignore "${FILTER[@]}" || status=1
done
exit $status
