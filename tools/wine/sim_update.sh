#!/usr/bin/env bash
# One whole update of the Windows build against the simulated instrument, inside
# the running Wine session (tools/wine/session.sh): a CTest test command.
#
#   tools/wine/sim_update.sh SIM WORK_DIR COM SIM_EXIT BLOCKS "SIM FLAGS" TEST_PROGRAM [ARGUMENTS...]
#
# Starts sim_instrument (a Linux program) on a new pseudo-terminal, links that
# terminal into the Wine prefix as COM<COM>, and runs the Windows TEST_PROGRAM,
# which finds WORK_DIR and the port number in LOADER_WINE_UPDATE_DIR and
# LOADER_WINE_UPDATE_COM, installs the loader there, writes the image and the
# bytes the instrument must end up with (expected.bin) and drives the update.
# Then checks what the instrument saw: its exit status must be SIM_EXIT and the
# blocks it programmed must be the first BLOCKS blocks of expected.bin, byte for
# byte. Exits 0 only when the test program and both checks passed.
set -euo pipefail
[ $# -ge 7 ] || { echo "usage: $0 SIM WORK_DIR COM SIM_EXIT BLOCKS \"SIM FLAGS\" TEST_PROGRAM [ARGUMENTS...]" >&2; exit 2; }
SIM="$1" WORK="$2" COM="$3" SIM_EXIT="$4" BLOCKS="$5" FLAGS="$6"
shift 6
: "${LOADER_WINE_SESSION:?sim_update.sh runs inside tools/wine/session.sh (tools/test-windows.sh)}"
export WINEPREFIX="$LOADER_WINE_SESSION/wine/prefix"
export WINEDEBUG=-all
WINE=/usr/lib/wine/wine64
BLOCK_SIZE=32768

/usr/bin/rm -rf "$WORK"
/usr/bin/mkdir -p "$WORK"
LINK="$WINEPREFIX/dosdevices/com$COM"
sim_pid=""
cleanup() {
  /usr/bin/rm -f "$LINK"
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

FIFO="$WORK/sim.ready"
/usr/bin/mkfifo "$FIFO"
# shellcheck disable=SC2086 # FLAGS is a list of words
"$SIM" --image-out "$WORK/programmed.bin" --record "$WORK/record.txt" --banner-repeat 0.5 \
  --start-timeout 60 --strict-pacing $FLAGS >"$FIFO" 2>"$WORK/sim.log" </dev/null &
sim_pid=$!
# The simulator's first line is its terminal; it prints nothing else.
read -r device <"$FIFO" || true
/usr/bin/rm -f "$FIFO"
[ -n "${device:-}" ] || { echo "sim_instrument did not start:" >&2; cat "$WORK/sim.log" >&2; exit 1; }
/usr/bin/ln -sfn "$device" "$LINK"

status=0
LOADER_WINE_UPDATE_DIR="$WORK" LOADER_WINE_UPDATE_COM="$COM" "$WINE" "$@" || status=$?

# The instrument ends by itself once the update has ended (or given up).
sim_status=0
wait "$sim_pid" || sim_status=$?
sim_pid=""
if [ "$sim_status" != "$SIM_EXIT" ]; then
  echo "sim_instrument ended with $sim_status, expected $SIM_EXIT; its record:" >&2
  cat "$WORK/record.txt" >&2 || true
  status=1
fi
[ -f "$WORK/expected.bin" ] || { echo "the test program wrote no expected.bin" >&2; exit 1; }
want=$((BLOCKS * BLOCK_SIZE))
got=0
[ -f "$WORK/programmed.bin" ] && got=$(/usr/bin/stat -c %s "$WORK/programmed.bin")
if [ "$got" != "$want" ]; then
  echo "the instrument programmed $got bytes, expected $want" >&2
  status=1
elif [ "$want" -gt 0 ] && ! /usr/bin/cmp -n "$want" "$WORK/programmed.bin" "$WORK/expected.bin"; then
  echo "the programmed bytes differ from the image" >&2
  status=1
fi
[ "$status" = 0 ] && echo "sim_instrument: exit $sim_status, $got bytes programmed as expected"
exit "$status"
