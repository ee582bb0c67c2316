#!/usr/bin/env bash
# Builds the loader under ThreadSanitizer and runs the tests that put more than
# one thread to work: the worker pool (tests/base), the panel layer's
# cross-thread queue and the loop without a window (tests/ui), the serial
# layer's writes racing a close (tests/serial), the transfer worker
# (tests/update), the report index's writers at once (tests/report), the
# quit-signal listener (tests/app) and whole updates
# against the simulated instrument,
# including the fault matrix and the soak (tests/e2e). Any report fails the run.
#
#   tools/tsan.sh [build-dir]      (default: build/tsan)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build/tsan}"
JOBS="$(nproc)"

export QT_QPA_PLATFORM=offscreen
# halt_on_error: the first report ends the test process with a failure, so
# ctest fails; the suppressions cover Qt's own insides only (see the file).
export TSAN_OPTIONS="suppressions=$ROOT/tools/tsan.supp:halt_on_error=1:second_deadlock_stack=1:report_signal_unsafe=0"

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOADER_SANITIZE=thread >/dev/null
cmake --build "$BUILD" -j"$JOBS" --target \
  base_tests image_tests ui_text_tests ui_headless_tests ui_panel_tests ui_locale_tests serial_tests \
  update_tests update_worker_tests report_tests \
  app_tests session_inhibit_tests \
  loaderRV2207-KD818 e2e_plug_in_tests \
  e2e_tests e2e_fault_matrix_tests e2e_soak_tests sim_instrument

status=0
for area in base image ui serial update report app e2e; do
  echo "== ThreadSanitizer: tests/$area =="
  ctest --test-dir "$BUILD/tests/$area" --output-on-failure -j"$JOBS" --timeout 600 || status=1
done
exit $status
