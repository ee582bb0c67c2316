#!/usr/bin/env bash
# Takes the README's screenshots on a virtual display (Xvfb):
#   docs/main-window.png      the main window as it opens
#   docs/update-finished.png  the window after a whole update against the
#                             simulated instrument, Start pressed as a user would (Alt+S)
# Uses the build made by tools/run.sh (build/release).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/tools/install-deps.sh"
BUILD="$ROOT/build/release"
(cd "$ROOT" && /usr/bin/cmake --preset release >/dev/null)
(cd "$ROOT" && /usr/bin/cmake --build --preset release -j"$(nproc)" --target loaderRV2207-KD818 sim_instrument)
LOADER_DIR="$BUILD/loader"
WORK="$(mktemp -d)"
DISPLAY_NUM=":$((90 + RANDOM % 9))"

cleanup() {
  [ -n "${LOADER_PID:-}" ] && kill "$LOADER_PID" 2>/dev/null || true
  [ -n "${SIM_PID:-}" ] && kill "$SIM_PID" 2>/dev/null || true
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

Xvfb "$DISPLAY_NUM" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
export DISPLAY="$DISPLAY_NUM"
export QT_QPA_PLATFORM=xcb
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

# A private copy of the installation, so the user's settings and port map stay untouched.
cp -r "$LOADER_DIR" "$WORK/loader"
rm -f "$WORK/loader/loaderRV2207-KD818.ini" "$WORK/loader/loaderRV2207-KD818.ports"
printf '1\n1\n' > "$WORK/loader/loaderRV2207-KD818.ini" # English, driver step done
{ for n in $(seq 1 99); do echo "COM$n = none"; done; } > "$WORK/loader/loaderRV2207-KD818.ports"
head -c 70000 /dev/urandom > "$WORK/loader/418207K11_RV2207_RV2209_KD818_V1.08.bin"

find_window() {
  for _ in $(seq 100); do
    local id
    id="$(xdotool search --name 'Loader for RV2207' 2>/dev/null | head -1 || true)"
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.1
  done
  return 1
}

"$WORK/loader/loaderRV2207-KD818" &
LOADER_PID=$!
WIN="$(find_window)"
sleep 1 # let the first paint finish
import -window "$WIN" "$ROOT/docs/main-window.png"

# The instrument announces itself on COM5 once the prompt is up.
"$WORK/loader/sim_instrument" --com 5 --port-map "$WORK/loader/loaderRV2207-KD818.ports" \
  --banner-repeat 1 --image-out "$WORK/programmed.bin" > "$WORK/sim.out" &
SIM_PID=$!
xdotool windowactivate --sync "$WIN" 2>/dev/null || xdotool windowfocus "$WIN"
xdotool key --window "$WIN" alt+s
wait "$SIM_PID" || true
SIM_PID=""
sleep 2 # the outcome is shown at the display's next whole second
import -window "$WIN" "$ROOT/docs/update-finished.png"
cmp <(head -c 70000 "$WORK/programmed.bin") <(head -c 70000 "$WORK/loader/418207K11_RV2207_RV2209_KD818_V1.08.bin") \
  && echo "the simulated instrument holds the image"
echo "wrote docs/main-window.png and docs/update-finished.png"
