#!/usr/bin/env bash
# Builds the loader and starts it beside a simulated instrument on a
# pseudo-terminal (COM98), so an update can be tried with no instrument at hand.
# With --no-sim the loader starts alone and scans the machine's real ports.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/tools/install-deps.sh"

# The release tree (CMakePresets.json): build/release.
BUILD="$ROOT/build/release"
cd "$ROOT"
/usr/bin/cmake --preset release >/dev/null
/usr/bin/cmake --build --preset release -j"$(nproc)" --target loaderRV2207-KD818 loaderRV2207-KD818-cli sim_instrument
LOADER_DIR="$BUILD/loader"

SIM=1
if [ "${1:-}" = "--no-sim" ]; then SIM=0; fi

if [ "$SIM" = 1 ]; then
  IMAGE="$LOADER_DIR/418207K11_RV2207_RV2209_KD818_V1.08.bin"
  if [ ! -f "$IMAGE" ]; then
    # A stand-in firmware image: 3 blocks and a bit, so the update shows 4 blocks.
    head -c 100000 /dev/urandom > "$IMAGE"
  fi
  # The instrument restarts its bootloader after each update, the way a user
  # would hold 'MEM' again; it announces itself every second until "START".
  # Each one keeps its blocks in a file of its own: only one that kept some
  # replaces programmed.bin (an instrument stopped before any update keeps
  # none). Stopped with the window: the loop ends its instrument first.
  PART="$LOADER_DIR/programmed.bin.part"
  (
    SIM_PID=
    trap 'if [ -n "$SIM_PID" ]; then kill "$SIM_PID" 2>/dev/null || true; wait "$SIM_PID" 2>/dev/null || true; fi; rm -f "$PART"; exit 0' TERM
    while true; do
      "$LOADER_DIR/sim_instrument" --com 98 --port-map "$LOADER_DIR/loaderRV2207-KD818.ports" \
        --banner-repeat 1 --image-out "$PART" >/dev/null 2>&1 &
      SIM_PID=$!
      wait "$SIM_PID" || true
      SIM_PID=
      if [ -s "$PART" ]; then mv -f "$PART" "$LOADER_DIR/programmed.bin"; else rm -f "$PART"; fi
      sleep 1
    done
  ) &
  SIM_LOOP=$!
  trap 'kill -TERM "$SIM_LOOP" 2>/dev/null; wait "$SIM_LOOP" 2>/dev/null || true' EXIT
fi

"$LOADER_DIR/loaderRV2207-KD818"
