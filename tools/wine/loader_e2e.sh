#!/usr/bin/env bash
# The real loaderRV2207-KD818.exe under Wine, end to end, driven as a user
# would: a CTest test command of tests/windows/CMakeLists.txt, run inside the Wine
# session (tools/wine/session.sh), whose Xvfb DISPLAY names.
#
#   tools/wine/loader_e2e.sh CASE COM WORK_DIR LOADER_DIR SIM PROBE [PNG]
#
# Installs the program from LOADER_DIR into WORK_DIR as a product folder (the
# executable, its user-interface file, driverUSB/, a port map that maps COM<COM>
# to \\.\COM<COM> and every other port to none, and a settings file), starts
# the simulated instrument SIM on a new pseudo-terminal linked into the Wine
# prefix as COM<COM>, starts the loader, and plays CASE: key presses and clicks
# at screen coordinates through X (xdotool), what the window shows read by
# PROBE (tests/windows/window_probe.cpp) from outside the process. Exits 0
# when every check of the case passed.
#
# The case "Screenshot" makes a whole update and writes the screen's picture of
# the window to PNG (tools/screenshot-windows.sh).
#
# Waiting: the probe waits for what the window must show (woken by the window
# events Wine reports, and looking again every 100 ms for what it does not);
# the loader's and the instrument's exits are read from pipes, with deadlines.
set -euo pipefail
[ $# -ge 6 ] || { echo "usage: $0 CASE COM WORK_DIR LOADER_DIR SIM PROBE [PNG]" >&2; exit 2; }
CASE="$1" COM="$2" WORK="$3" LOADER_DIR="$4" SIM="$5" PROBE="$6" PNG="${7:-}"
: "${LOADER_WINE_SESSION:?loader_e2e.sh runs inside tools/wine/session.sh (tools/test-windows.sh)}"
: "${DISPLAY:?no display: the Wine session provides one}"
export WINEPREFIX="$LOADER_WINE_SESSION/wine/prefix"
export WINEDEBUG=-all
WINE=/usr/lib/wine/wine64
XDOTOOL=/usr/bin/xdotool
[ -x "$XDOTOOL" ] || { echo "$XDOTOOL is missing (install xdotool)" >&2; exit 2; }

BLOCK_SIZE=32768
IMAGE_NAME=418207K11_RV2207_RV2209_KD818_V1.08.bin
EXE="$WORK/loaderRV2207-KD818.exe"
SETTINGS="$WORK/loaderRV2207-KD818.ini"
LINK="$WINEPREFIX/dosdevices/com$COM"
# Seconds: deadlines for a hang, not timings. A 3-block update takes about 21 s
# at the protocol's pace; on a loaded machine a start under Wine has taken over
# 30 s.
START_SECONDS=90
UPDATE_SECONDS=120
EXIT_SECONDS=90

fail() {
  echo "FAILED: $*" >&2
  if [ -n "${loader_pid:-}" ]; then
    echo "--- what the window shows:" >&2
    probe show >&2 || true
  fi
  for log in loader.log sim.log record.txt; do
    [ -s "$WORK/$log" ] && { echo "--- $log:" >&2; /usr/bin/tail -n 40 "$WORK/$log" >&2; }
  done
  exit 1
}

sim_pid="" loader_pid="" sim_exit_fd="" loader_exit_fd="" loader_log_from=1
cleanup() {
  if [ -n "$loader_pid" ]; then kill "$loader_pid" 2>/dev/null || true; fi
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi
  /usr/bin/rm -f "$LINK"
}
trap cleanup EXIT

# Runs COMMAND in the background, its standard input /dev/null, its output
# appended to OUT and its errors to ERR. Its process id lands in NAME_pid; its
# exit status will arrive on the pipe WORK/NAME.exit, which this script holds
# open on NAME_exit_fd (so the status is written even before anyone reads).
spawn() {
  local name="$1" out="$2" err="$3"
  shift 3
  /usr/bin/rm -f "$WORK/$name.exit" "$WORK/$name.pid"
  /usr/bin/mkfifo "$WORK/$name.exit" "$WORK/$name.pid"
  local fd pid
  exec {fd}<>"$WORK/$name.exit"
  printf -v "${name}_exit_fd" '%s' "$fd"
  (
    "$@" </dev/null >>"$out" 2>>"$err" &
    echo $! >"$WORK/$name.pid"
    status=0
    wait $! || status=$?
    echo "$status" >"$WORK/$name.exit"
  ) &
  read -r pid <"$WORK/$name.pid"
  printf -v "${name}_pid" '%s' "$pid"
}

# --- the product folder ---
install_loader() {
  /usr/bin/rm -rf "$WORK"
  /usr/bin/mkdir -p "$WORK"
  /usr/bin/cp "$LOADER_DIR/loaderRV2207-KD818.exe" "$LOADER_DIR/loaderRV2207-KD818.uir" "$WORK/"
  /usr/bin/cp -r "$LOADER_DIR/driverUSB" "$WORK/"
  local n
  for n in $(/usr/bin/seq 1 99); do
    if [ "$n" = "$COM" ]; then printf 'COM%s = \\\\.\\COM%s\n' "$n" "$n"; else echo "COM$n = none"; fi
  done >"$WORK/loaderRV2207-KD818.ports"
  printf '%s' "$1" >"$SETTINGS"
}

# An image of SIZE bytes of varied content, and expected.bin: the image as the
# instrument must hold it, padded with 0xFF to whole blocks.
write_image() {
  local size="$1"
  /usr/bin/head -c "$size" /dev/urandom >"$WORK/$IMAGE_NAME"
  local padded=$(((size / BLOCK_SIZE + 1) * BLOCK_SIZE))
  { /usr/bin/cat "$WORK/$IMAGE_NAME"; /usr/bin/head -c $((padded - size)) /dev/zero | /usr/bin/tr '\0' '\377'; } \
    >"$WORK/expected.bin"
}

# --- the instrument ---
start_sim() {
  local ready="$WORK/sim.ready"
  /usr/bin/mkfifo "$ready"
  spawn sim "$ready" "$WORK/sim.log" "$SIM" --image-out "$WORK/programmed.bin" --record "$WORK/record.txt" \
    --banner-repeat 0.5 --start-timeout 60 --strict-pacing "$@"
  # The simulator's first line is its terminal.
  local device=""
  read -r device <"$ready" || true
  [ -n "$device" ] || fail "sim_instrument did not start"
  /usr/bin/ln -sfn "$device" "$LINK"
}

# Checks the instrument's exit status and that it holds the first BLOCKS blocks of expected.bin.
expect_sim() {
  local want_status="$1" blocks="$2" status=""
  read -r -t "$EXIT_SECONDS" -u "$sim_exit_fd" status || fail "sim_instrument still running after ${EXIT_SECONDS} s"
  sim_pid=""
  [ "$status" = "$want_status" ] || fail "sim_instrument ended with $status, expected $want_status"
  local want=$((blocks * BLOCK_SIZE)) got=0
  [ -f "$WORK/programmed.bin" ] && got=$(/usr/bin/stat -c %s "$WORK/programmed.bin")
  [ "$got" = "$want" ] || fail "the instrument programmed $got bytes, expected $want"
  if [ "$want" -gt 0 ]; then
    /usr/bin/cmp -n "$want" "$WORK/programmed.bin" "$WORK/expected.bin" || fail "the programmed bytes differ from the image"
  fi
  echo "sim_instrument: exit $status, $got bytes programmed as expected"
}

# The instrument is told to give up, if it has not already (it exits with 3).
stop_sim() {
  kill -TERM "$sim_pid" 2>/dev/null || true
  expect_sim 3 "$1"
}

# --- the loader ---
start_loader() {
  # A user folder of the case's own (%APPDATA%): settings there come first,
  # and other tests of the session write theirs into the prefix's. Wine sets
  # APPDATA from its registry at every start, so it is set where Windows
  # users would: in cmd, which starts the loader, waits for it and prints the
  # exit code Windows gives it.
  /usr/bin/mkdir -p "$WORK/appdata"
  local folder="Z:${WORK//\//\\}"
  # This start's lines of the log begin after the ones already there.
  loader_log_from=$(($(/usr/bin/wc -l <"$WORK/loader.log" 2>/dev/null || echo 0) + 1))
  spawn loader "$WORK/loader.log" "$WORK/loader.log" \
    "$WINE" cmd.exe /v:on /c \
    "set APPDATA=$folder\\appdata&& start /wait /b $folder\\loaderRV2207-KD818.exe& echo loader-exit=!ERRORLEVEL!"
  probe wait "$START_SECONDS" window=1 >/dev/null || fail "the loader's window did not appear"
}

# The loader must end by itself within EXIT_SECONDS with exit code 0, the code
# Windows gives its process (cmd prints it). The Wine process of cmd ends just
# after; its own status only says whether it got there: now and then, on a
# loaded machine, the Linux side of a Wine process aborts in the C library's
# exit handlers once its Windows process is over (127, "Inconsistency detected
# by ld.so: dl-fini.c ..."), which says nothing of the loader.
expect_loader_exit() {
  local status="" code
  read -r -t "$EXIT_SECONDS" -u "$loader_exit_fd" status || fail "the loader still runs ${EXIT_SECONDS} s after $1"
  loader_pid=""
  exec {loader_exit_fd}<&-
  code="$(/usr/bin/sed -n "$loader_log_from,\$ s/^loader-exit=\([0-9-]*\)\r\{0,1\}$/\1/p" "$WORK/loader.log" | /usr/bin/tail -n 1)"
  [ -n "$code" ] || fail "the loader's exit code was not reported after $1 (cmd ended with $status)"
  [ "$code" = 0 ] || fail "the loader ended with $code after $1"
  [ "$status" = 0 ] || echo "note: the Wine process of cmd ended with $status after the loader had ended with 0"
  echo "the loader ended with 0 after $1"
}

# The probe, its CR LF line ends made LF. Its errors go through a file: a
# Wine process it causes to start (the desktop's) keeps the standard error it
# inherits, and ctest would wait for that until the desktop ends.
probe() {
  local out status=0
  out="$("$WINE" "$PROBE" "$EXE" "$@" 2>"$WORK/probe.err")" || status=$?
  printf '%s\n' "${out//$'\r'/}"
  /usr/bin/tr -d '\r' <"$WORK/probe.err" >&2
  return $status
}

# Waits until the window shows every condition (window_probe's COND), or fails
# with what it shows. The first argument is the deadline in seconds.
expect() {
  probe wait "$@" >/dev/null || fail "the window did not come to show: ${*:2}"
}

# --- a person's hands, through X ---
# One case at a time moves the pointer or the keyboard focus: the cases and
# the panel tests share the session's display.
exec {input_lock_fd}>"$LOADER_WINE_SESSION/wine/x-input.lock"

# A click on TARGET (window_probe's TARGET) at its screen coordinates, the
# window brought to the top first. The loader's own thread restacks its X
# window, a moment after the probe has raised it: the click waits until X
# shows that window under the pointer (at most a few attempts, each raising it
# again), so it never lands in another window.
click() {
  /usr/bin/flock "$input_lock_fd"
  local x y want under=""
  for _ in 1 2 3 4 5; do
    read -r x y want <<<"$(probe point "$1")" || true
    [ -n "${want:-}" ] || { /usr/bin/flock -u "$input_lock_fd"; fail "cannot click $1"; }
    under="$("$XDOTOOL" mousemove --sync "$x" "$y" getmouselocation --shell | /usr/bin/sed -n 's/^WINDOW=//p')"
    [ "$under" = "$want" ] && break
  done
  [ "$under" = "$want" ] || { /usr/bin/flock -u "$input_lock_fd"; fail "X shows window $under at $x,$y, not $1's ($want)"; }
  "$XDOTOOL" click 1
  /usr/bin/flock -u "$input_lock_fd"
}

# Keys pressed on the main window, as a person does: a click on its title bar
# first, so it is the window the keyboard goes to (checked before and, with
# "kept", after the keys), and the X keyboard focus on it.
keys() {
  local combo="$1" after="${2:-}" xwindow focus x y
  /usr/bin/flock "$input_lock_fd"
  unlock_and_fail() {
    /usr/bin/flock -u "$input_lock_fd"
    fail "$@"
  }
  read -r x y _ <<<"$(probe point caption)" || true
  [ -n "${y:-}" ] || unlock_and_fail "no title bar to click"
  "$XDOTOOL" mousemove --sync "$x" "$y" click 1
  probe wait 5 foreground=1 >/dev/null || unlock_and_fail "a click on the title bar did not bring the loader forward"
  xwindow="$(probe xwindow)" || unlock_and_fail "no X window for the main window"
  "$XDOTOOL" windowfocus --sync "$xwindow"
  focus="$("$XDOTOOL" getwindowfocus)"
  [ "$focus" = "$xwindow" ] || unlock_and_fail "the X keyboard focus is on $focus, not on the loader ($xwindow)"
  "$XDOTOOL" key "$combo"
  if [ "$after" = kept ]; then
    probe wait 0 foreground=1 >/dev/null || unlock_and_fail "the loader lost the keyboard during $combo"
  fi
  /usr/bin/flock -u "$input_lock_fd"
}

# Control numbers of the user-interface file (app/controls.h).
START=2 QUIT=3 STOP=4 LOG=7 GAUGE=8 KILOBYTES=9 BATTERY=12 LAMP_BOOT=13 ACTIVITY=14 DURATION=15 REMAINING=16 LANG_FRENCH=18 SUPPORT=29

IDLE=("enabled:$START=1" "enabled:$STOP=1" "label:$LAMP_BOOT=Boot : Off" prompt=0)
TRANSFER_ERROR=(boxes=1 box-title=Error "box-text=Transfer error.\n.Repeat the operation.\n"
  "text:$LOG~\nTransfer interrupted ...\n" "text:$LOG!Operation successful" "bar:$GAUGE!#00FF00"
  "text:$REMAINING=--:--")

# A whole update of three blocks (the last one padded), Start pressed with Alt+S.
whole_update() {
  install_loader $'1\n1\n'
  write_image $((2 * BLOCK_SIZE + 1))
  start_sim
  start_loader
  keys alt+s
  expect "$UPDATE_SECONDS" "text:$LOG~Operation successful ...\n" "pos:$GAUGE=100" "label:$GAUGE=100 %" \
    "bar:$GAUGE=#00FF00" "label:$KILOBYTES=/ 96.0 Ko" "text:$REMAINING=00:00" "label:$REMAINING=Time remaining" \
    boxes=0 "${IDLE[@]}" \
    "text:$LOG~KD817-KD818 Bootloader version" "text:$LOG~START OK" "text:$LOG~Erasing FLASH ...\n" \
    "text:$LOG~Number of blocks to transfer: 3\n" "text:$LOG~3 - " "text:$LOG~SUCCESSFUL UPDATE" \
    "text:$LOG!Transfer interrupted"
  expect_sim 0 3
}

# The colour the screen shows at X Y.
pixel() {
  /usr/bin/import -window root -crop "1x1+$1+$2" -depth 8 txt:- | /usr/bin/grep -o '#[0-9A-F]\{6\}' | /usr/bin/head -1
}

# The screen rectangle "L T R B" of control N, from what the probe shows.
rect_of() {
  probe show | /usr/bin/sed -n "s/^control $1 .* rect=\([-0-9]*\),\([-0-9]*\),\([-0-9]*\),\([-0-9]*\)\$/\1 \2 \3 \4/p"
}

case_WholeUpdateByteForByte() {
  whole_update
  # Where the activity figure was (hidden once the update is over), inside a
  # frame, the screen shows the panel's face, as in the gap between Start and Stop.
  local l t r b face spot
  read -r l t r b <<<"$(rect_of "$START")"
  face="$(pixel $((r + 4)) $(((t + b) / 2)))"
  read -r l t r b <<<"$(rect_of "$ACTIVITY")"
  spot="$(pixel $(((l + r) / 2)) $(((t + b) / 2)))"
  if [ -z "$face" ] || [ "$spot" != "$face" ]; then fail "inside the frame the screen shows $spot, not the panel's $face"; fi
  click "$QUIT"
  expect_loader_exit Quit
  [ "$(/usr/bin/cat "$SETTINGS")" = $'1\n1' ] || fail "settings written as $(/usr/bin/od -c "$SETTINGS")"
}

case_Screenshot() {
  [ -n "$PNG" ] || fail "Screenshot needs the PNG to write"
  whole_update
  # The window as the screen shows it, Wine's caption included.
  local rect
  rect="$(probe show | /usr/bin/sed -n 's/^window .* rect=\([-0-9,]*\) .*/\1/p')"
  IFS=, read -r left top right bottom <<<"$rect"
  /usr/bin/import -window root -crop "$((right - left))x$((bottom - top))+$left+$top" +repage "$PNG"
  echo "wrote $PNG"
  click "$QUIT"
  expect_loader_exit Quit
}

# An ERROR after the second block: the update ends as a failure, with the
# error box; OK gives the window back.
case_ErrorMidUpdate() {
  install_loader $'1\n1\n'
  write_image $((2 * BLOCK_SIZE + 5))
  start_sim --error-after-block 2
  start_loader
  click "$START"
  expect "$UPDATE_SECONDS" "${TRANSFER_ERROR[@]}"
  click box-ok
  expect 10 boxes=0 "${IDLE[@]}"
  expect_sim 1 2
  click "$QUIT"
  expect_loader_exit Quit
}

# The cable pulled in the middle of the second block: a failure, and Quit works.
case_CablePulled() {
  install_loader $'1\n1\n'
  write_image $((BLOCK_SIZE + 5))
  start_sim --hangup-in-block 2
  start_loader
  keys alt+s
  expect "$UPDATE_SECONDS" "${TRANSFER_ERROR[@]}"
  expect_sim 1 1
  click box-ok
  expect 10 boxes=0 "${IDLE[@]}"
  click "$QUIT"
  expect_loader_exit Quit
}

# No image beside the loader: at the banner, "File not found." in the error
# box; the prompt stays, the instrument stays connected until Stop.
case_MissingImage() {
  install_loader $'1\n1\n'
  start_sim
  start_loader
  keys alt+s
  expect "$START_SECONDS" boxes=1 box-title=Error "box-text=File not found." prompt=1 \
    "label:$LAMP_BOOT=Boot : On - COM$COM detected" "text:$LOG~The image file $IMAGE_NAME is not there"
  click box-ok
  expect 10 boxes=0 prompt=1
  click prompt-close
  expect 10 prompt=0 "enabled:$STOP=1" "label:$LAMP_BOOT=Boot : On - COM$COM detected"
  click "$STOP"
  expect 10 "${IDLE[@]}"
  click "$QUIT"
  expect_loader_exit Quit
  stop_sim 0
}

# Each language radio button in turn (a click on it): the texts that follow the
# language. The last one chosen is written at exit and shown at the next start.
LANGUAGES=(
  # QUIT's label|DURATION|BATTERY (start)|SUPPORT
  "&Quitter|Durée : 4 minutes|Les batteries doivent|support.fr@example.com"
  "&Quit|Duration : 4 minutes|The batteries must|support@example.com"
  "&Beenden|Dauer : 4 Minuten|Die Batterien müssen|support@example.com"
  "&Salir|Duración : 4 minutos|Las baterías se deben|support@example.com"
  "&Esci|Durata : 4 minuti|Le batterie devono|support@example.com"
)
expect_language() {
  local index="$1" quit duration battery support
  IFS='|' read -r quit duration battery support <<<"${LANGUAGES[$index]}"
  local checks=("text:$QUIT=$quit" "text:$DURATION=$duration" "text:$BATTERY~$battery" "text:$SUPPORT=$support")
  local i
  for i in 0 1 2 3 4; do
    checks+=("checked:$((LANG_FRENCH + i))=$([ "$i" = "$index" ] && echo 1 || echo 0)")
  done
  expect 10 "${checks[@]}"
}

case_LanguageKeptAcrossStarts() {
  install_loader $'1\n1\n'
  start_loader
  expect_language 1
  local index
  for index in 2 0 3 1 4; do
    click $((LANG_FRENCH + index))
    expect_language "$index"
  done
  click "$QUIT"
  expect_loader_exit Quit
  [ "$(/usr/bin/cat "$SETTINGS")" = $'4\n1' ] || fail "settings written as $(/usr/bin/od -c "$SETTINGS")"
  start_loader
  expect_language 4
  # Idle, the close box (Alt+F4) ends the loader.
  keys alt+F4
  expect_loader_exit Alt+F4
}

# While the bootloader is connected (silent after START), neither the close box
# nor Quit ends the loader, and Stop is dim: START went out, the instrument may
# be erasing. The loader gives up on it when "START OK" is 30 s overdue, as a
# failure; the close box then ends it.
case_CloseRefusedWhileConnected() {
  install_loader $'1\n1\n'
  write_image 1000
  start_sim --silent-from start-ok
  start_loader
  click "$START"
  expect "$START_SECONDS" "label:$LAMP_BOOT=Boot : On - COM$COM detected" "text:$LOG~START : " prompt=0 \
    "enabled:$START=0" "enabled:$STOP=0"
  keys alt+F4 kept
  click "$QUIT"
  # Still there when the limit ends the update: both were refused.
  expect 60 "${TRANSFER_ERROR[@]}" "text:$LOG~No progress from the instrument for 30 s since START"
  click box-ok
  expect 10 boxes=0 "${IDLE[@]}"
  click close
  expect_loader_exit "the close box"
  # The loader let the line go: the instrument, still waiting, saw it hang up.
  expect_sim 3 0
}

declare -F "case_$CASE" >/dev/null || { echo "no case $CASE" >&2; exit 2; }
"case_$CASE"
echo "$CASE: passed"
