#!/usr/bin/env bash
# Times whole updates of the Windows build under Wine: builds the Windows
# program and the simulated instrument for this machine (build/windows, with
# tools/build-windows.sh) and the benchmark (build/bench, Release), then runs
# the benchmark's Windows rows alone (update_bench --windows build/windows
# --windows-only), each in a Wine session of its own. Arguments are passed to
# the benchmark (for example --blocks 8).
#
#   tools/bench-windows.sh --build-only   only builds (tools/bench.sh calls it so)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
WINDOWS="$ROOT/build/windows"
BENCH="$ROOT/build/bench"

# The program, the simulator and the reference program only: the Windows tests are not needed here.
"$ROOT/tools/build-windows.sh" --target loaderRV2207-KD818 sim_instrument_linux wine_floor >/dev/null
[ -x /usr/bin/xdotool ] || { echo "bench-windows: /usr/bin/xdotool is missing (apt-get install xdotool)" >&2; exit 2; }
[ -x /usr/bin/Xvfb ] || { echo "bench-windows: /usr/bin/Xvfb is missing (apt-get install xvfb)" >&2; exit 2; }
if [ "${1:-}" = "--build-only" ]; then
  exit 0
fi

(cd "$ROOT" && /usr/bin/cmake --preset bench >/dev/null)
/usr/bin/cmake --build "$BENCH" -j2 --target update_bench >/dev/null
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
exec "$BENCH/bench/update_bench" --windows "$WINDOWS" --windows-only "$@"
