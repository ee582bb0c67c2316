#!/usr/bin/env bash
# One Wine session for a Windows build tree: every Windows test run goes
# through here.
#
#   tools/wine/session.sh BUILD_DIR COMMAND [ARGUMENTS...]
#
# - A private X display: an Xvfb of the session's own (a free display number
#   it picks itself, no TCP), which DISPLAY names for Wine and COMMAND; the
#   panel tests open real windows on it. It stops with the session.
# - The whole session, wineserver included, runs in a mount namespace of its
#   own (unshare -m) in which /dev/null is bind-mounted over every /dev/ttyS*:
#   Wine links COM1 to /dev/ttyS0, the kernel console on these machines, and a
#   program that scans the ports must not be able to open it.
# - The Wine prefix is the build tree's own (BUILD_DIR/wine/prefix), never
#   ~/.wine. It is copied afresh for each session from a template that is made
#   once (wineboot -i without the Mono and Gecko installers, no window-manager
#   management of Wine's windows, no crash dialog), so one run's registry and
#   files never reach the next. The template is made again when what it was
#   made from has changed: Wine's version, this script, or the machine's
#   /dev/ttyS* (wineboot gives each one a COM number, COM1 for /dev/ttyS0).
# - wineserver is started first (persistent, its output to
#   BUILD_DIR/wine/wineserver.log) and warmed up with one program: each later
#   program then starts in tens of milliseconds instead of seconds.
# - COMMAND runs with LOADER_WINE_SESSION=BUILD_DIR, WINEPREFIX, WINEDEBUG=-all,
#   LOADER_WINE_TTYS (the machine's /dev/ttyS*, which the tests that need
#   Wine's COM1 look at) and DISPLAY set, so that it and the scripts it starts run
#   /usr/lib/wine/wine64 directly; tools/wine/wine.sh (the cross-compiling
#   emulator) runs a program only where LOADER_WINE_SESSION names its tree.
#   This script is the one way into a session. COMMAND's exit status is the
#   session's. The session ends with wineserver -k.
# Sessions on one build tree take turns (a lock in BUILD_DIR/wine).
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
[ $# -ge 2 ] || { echo "usage: $0 BUILD_DIR COMMAND [ARGUMENTS...]" >&2; exit 2; }
BUILD="$(cd "$1" && pwd)"
shift

WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
for program in "$WINE" "$WINESERVER"; do
  [ -x "$program" ] || { echo "session: $program is missing (tools/build-windows.sh installs Wine)" >&2; exit 2; }
done

if [ "${LOADER_WINE_NAMESPACE:-}" != "$BUILD" ]; then
  # Its own mount namespace, with nothing propagated back to the machine's:
  # this script starts again inside it, and goes on below.
  exec /usr/bin/unshare --mount --propagation private \
    /usr/bin/env LOADER_WINE_NAMESPACE="$BUILD" "$HERE/session.sh" "$BUILD" "$@"
fi

ttys=""
for tty in /dev/ttyS*; do
  [ -e "$tty" ] || continue
  ttys="$ttys $tty"
  /usr/bin/mount --bind /dev/null "$tty"
done

STATE="$BUILD/wine"
TEMPLATE="$STATE/template"
PREFIX="$STATE/prefix"
LOG="$STATE/wineserver.log"
/usr/bin/mkdir -p "$STATE"

exec 9>"$STATE/lock"
/usr/bin/flock 9

export WINEDEBUG=-all
export WINEARCH=win64
# No Mono or Gecko installer prompts.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine's processes get this log as their standard streams; only COMMAND gets ours.
quiet() { "$@" </dev/null >>"$LOG" 2>&1 9>&-; }
now_ms() { echo $(($(/usr/bin/date +%s%N) / 1000000)); }
seconds() { printf '%d.%03d s' $(($1 / 1000)) $(($1 % 1000)); }

: >"$LOG"
: >"$STATE/xvfb.log"
# What the template is made from; a template made from anything else is made again.
made_from="wine: $("$WINE" --version 2>/dev/null)
script: $(/usr/bin/sha256sum <"$HERE/session.sh" | /usr/bin/cut -d' ' -f1)
ttys:$ttys"
export LOADER_WINE_TTYS="${ttys# }"
if [ ! -f "$TEMPLATE/.loader-template" ] || [ "$(/usr/bin/cat "$TEMPLATE/.loader-template")" != "$made_from" ]; then
  start=$(now_ms)
  /usr/bin/rm -rf "$TEMPLATE" "$TEMPLATE.new"
  (
    export WINEPREFIX="$TEMPLATE.new"
    quiet "$WINE" wineboot -i
    # Without a window manager, managed windows cost about 2 s each time one
    # is hidden or destroyed.
    quiet "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f
    # A crashing test ends at once (exit code 5) instead of waiting on a dialog.
    quiet "$WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
    # The registry reaches the prefix's files when the server exits.
    quiet "$WINESERVER" -w
  )
  printf '%s' "$made_from" >"$TEMPLATE.new/.loader-template"
  /usr/bin/mv "$TEMPLATE.new" "$TEMPLATE"
  echo "session: Wine prefix template made in $(seconds $(($(now_ms) - start)))" >&2
fi

start=$(now_ms)
# The display: Xvfb writes its number to the pipe once it accepts clients;
# an Xvfb that fails closes the pipe without a word.
XVFB=/usr/bin/Xvfb
[ -x "$XVFB" ] || { echo "session: $XVFB is missing (install xvfb)" >&2; exit 2; }
DISPLAY_PIPE="$STATE/display.pipe"
/usr/bin/rm -f "$DISPLAY_PIPE"
/usr/bin/mkfifo "$DISPLAY_PIPE"
"$XVFB" -displayfd 8 -nolisten tcp -screen 0 1280x1024x24 </dev/null >>"$STATE/xvfb.log" 2>&1 8>"$DISPLAY_PIPE" 9>&- &
XVFB_PID=$!
stop_display() {
  kill "$XVFB_PID" 2>/dev/null || true
  wait "$XVFB_PID" 2>/dev/null || true
}
trap stop_display EXIT
display_number=""
read -r display_number <"$DISPLAY_PIPE" || true
/usr/bin/rm -f "$DISPLAY_PIPE"
if [ -z "$display_number" ]; then
  stop_display
  echo "session: Xvfb did not start (see $STATE/xvfb.log)" >&2
  exit 2
fi
export DISPLAY=":$display_number"
# A resource database for the display, as a desktop session has one (xrdb):
# with none at all, Xlib looks for one again at every lookup (two file opens
# and a uname), and Wine looks up font settings each time it selects a font
# to draw a text. The one setting in it is read by nobody.
RESOURCES="$STATE/Xresources"
printf '%s\n' "! The display of a Wine session of the loader's tests" "loaderSession.display: private" >"$RESOURCES"
export XENVIRONMENT="$RESOURCES"

export WINEPREFIX="$PREFIX"
# A server left over from an interrupted session still serves this prefix
# (from that session's namespace): end it before the prefix is replaced.
if [ -d "$PREFIX" ]; then
  quiet "$WINESERVER" -k || true
  quiet "$WINESERVER" -w || true
fi
/usr/bin/rm -rf "$PREFIX"
/usr/bin/cp -a "$TEMPLATE" "$PREFIX"

"$WINESERVER" -p </dev/null >>"$LOG" 2>&1 9>&-
end_session() {
  quiet "$WINESERVER" -k || true
  quiet "$WINESERVER" -w || true
  stop_display
}
trap end_session EXIT
# The first program starts Wine's services, which keep the standard streams
# they inherit: the log's, not the caller's.
quiet "$WINE" cmd.exe /c exit 0
ready=$(now_ms)

status=0
LOADER_WINE_SESSION="$BUILD" "$@" 9>&- || status=$?
ran=$(now_ms)
trap - EXIT
end_session
echo "session: prefix copied and Wine started in $(seconds $((ready - start))), command $(seconds $((ran - ready))), Wine ended in $(seconds $(($(now_ms) - ran)))" >&2
exit $status
