#!/usr/bin/env bash
# The Win32 panel suite on a display of 144 DPI (150 %, common on laptops),
# inside the Wine session (tools/wine/session.sh):
#
#   tests/ui/panel_win32_dpi.sh ui_panel_win32_tests.exe
#
# Wine takes the display's DPI from the user's LogPixels setting, which every
# program of the session reads as it starts: CTest runs this alone (RUN_SERIAL),
# and the setting is taken away again on every way out. The suite checks that
# the window really has 144 DPI (LOADER_TEST_DPI) before its placement checks.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 ui_panel_win32_tests.exe" >&2; exit 2; }
: "${LOADER_WINE_SESSION:?panel_win32_dpi.sh runs inside tools/wine/session.sh (tools/test-windows.sh)}"
export WINEPREFIX="$LOADER_WINE_SESSION/wine/prefix"
export WINEDEBUG=-all
WINE=/usr/lib/wine/wine64
KEY='HKCU\Control Panel\Desktop'
if "$WINE" reg query "$KEY" /v LogPixels >/dev/null 2>&1; then
  echo "panel_win32_dpi.sh: the session already has a LogPixels setting; it is not this script's to change" >&2
  exit 1
fi
trap '"$WINE" reg delete "$KEY" /v LogPixels /f >/dev/null 2>&1 || true' EXIT
"$WINE" reg add "$KEY" /v LogPixels /t REG_DWORD /d 144 /f >/dev/null
LOADER_TEST_DPI=144 "$WINE" "$1"
