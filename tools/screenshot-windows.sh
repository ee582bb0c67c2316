#!/usr/bin/env bash
# Takes the Windows screenshot for the README: docs/screenshot-windows.png,
# the window of the real loaderRV2207-KD818.exe under Wine after a whole update
# against the simulated instrument (Start pressed with Alt+S, as a user would),
# as the session's X display shows it (Wine draws the title bar itself).
# Uses the Windows build (tools/build-windows.sh, build/windows) and one Wine
# session (tools/wine/session.sh); the update is the end-to-end tests' own
# (tools/wine/loader_e2e.sh), so its checks run too.
#
#   tools/screenshot-windows.sh [OUTPUT.png]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$ROOT/build/windows"
OUT="$(/usr/bin/realpath -m "${1:-$ROOT/docs/screenshot-windows.png}")"
[ -x /usr/bin/import ] || { echo "/usr/bin/import is missing (install imagemagick)" >&2; exit 2; }

"$ROOT/tools/build-windows.sh" --target loader_e2e_programs
# COM89: the last of the end-to-end tests' ports, which no test case takes.
exec "$ROOT/tools/wine/session.sh" "$BUILD" "$ROOT/tools/wine/loader_e2e.sh" Screenshot 89 \
  "$BUILD/tests/windows/loader-Screenshot" "$BUILD/loader" "$BUILD/tools/sim/sim_instrument" \
  "$BUILD/tests/windows/window_probe.exe" "$OUT"
