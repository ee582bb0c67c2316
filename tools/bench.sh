#!/usr/bin/env bash
# Builds the loader and its benchmark (Release, in build/bench) and runs it:
# whole updates of 1, 4 and 8 blocks against the simulated instrument at the
# protocol's real pacing, and Start with 99 ports mapped; then the same whole
# updates of the Windows build (build/windows, by tools/bench-windows.sh) under
# Wine, printed beside the Linux rows; then the command line with 1, 4 and 8
# instruments at once (cli_bench). Prints tables of figures beside their
# targets; it takes about six minutes. Arguments are passed to the benchmark
# (for example --blocks 8, or --windows-blocks 8). LOADER_BENCH_WINDOWS=0
# leaves the Windows build out.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/tools/install-deps.sh"

BUILD="$ROOT/build/bench"
(cd "$ROOT" && /usr/bin/cmake --preset bench >/dev/null)
/usr/bin/cmake --build "$BUILD" -j2 --target update_bench cli_bench sim_instrument loaderRV2207-KD818-cli
WINDOWS=()
if [ "${LOADER_BENCH_WINDOWS:-1}" != 0 ]; then
  "$ROOT/tools/bench-windows.sh" --build-only
  WINDOWS=(--windows "$ROOT/build/windows")
fi
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
"$BUILD/bench/update_bench" "${WINDOWS[@]}" "$@"
exec "$BUILD/bench/cli_bench" --instruments 1,4,8
