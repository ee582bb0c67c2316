#!/usr/bin/env bash
# CTest fixture for the Windows serial tests: starts or stops tools/wine/pty_peer
# inside the running Wine session (tools/wine/session.sh), its ports linked
# into the session's prefix.
#
#   tools/wine/pty_peer.sh start|stop PEER_PROGRAM STATE_DIR
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 start|stop PEER_PROGRAM STATE_DIR" >&2; exit 2; }
ACTION="$1" PEER="$2" STATE="$3"
: "${WINEPREFIX:?pty_peer.sh runs inside tools/wine/session.sh (tools/test-windows.sh)}"
/usr/bin/mkdir -p "$STATE"
PIDFILE="$STATE/pty_peer.pid"
case "$ACTION" in
start)
  if [ -f "$PIDFILE" ]; then kill "$(cat "$PIDFILE")" 2>/dev/null || true; fi
  FIFO="$STATE/pty_peer.ready"
  /usr/bin/rm -f "$FIFO"
  /usr/bin/mkfifo "$FIFO"
  "$PEER" "$WINEPREFIX/dosdevices" >"$FIFO" 2>"$STATE/pty_peer.log" </dev/null &
  echo $! >"$PIDFILE"
  # Blocks until the peer says its links are in place (or ends without saying so).
  read -r line <"$FIFO" || true
  /usr/bin/rm -f "$FIFO"
  [ "${line:-}" = ready ] || { echo "pty_peer did not start:" >&2; cat "$STATE/pty_peer.log" >&2; exit 1; }
  ;;
stop)
  if [ -f "$PIDFILE" ]; then kill "$(cat "$PIDFILE")" 2>/dev/null || true; /usr/bin/rm -f "$PIDFILE"; fi
  ;;
*) echo "usage: $0 start|stop PEER_PROGRAM STATE_DIR" >&2; exit 2 ;;
esac
