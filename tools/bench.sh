#!/usr/bin/env bash
# Builds the loader and its benchmark (Release, in build/bench) and runs it:
# whole updates of 1, 4 and 8 blocks against the simulated instrument at the
# protocol's real pacing, and Start with 99 ports mapped. Prints a table of
# figures beside their targets; it takes about two minutes. Arguments are
# passed to the benchmark (for example --blocks 8).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/tools/install-deps.sh"

BUILD="$ROOT/build/bench"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target update_bench sim_instrument
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
exec "$BUILD/bench/update_bench" "$@"
