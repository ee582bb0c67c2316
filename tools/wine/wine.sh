#!/usr/bin/env bash
# Runs one Windows program under Wine in a build tree's own Wine session: the
# cross-compiling emulator of cmake/mingw-w64-posix.cmake, so ctest and
# gtest_discover_tests start every test program through it.
#
#   tools/wine/wine.sh BUILD_DIR PROGRAM.exe [ARGUMENTS...]
#
# Inside a session (tools/wine/session.sh BUILD_DIR ...) it runs the program
# against that session's wineserver; called outside one, it opens a session
# for this one program (slower, same isolation). The exit code is the
# program's (modulo 256; a crash gives 5, a missing DLL 53).
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
BUILD="$(cd "$1" && pwd)"
shift

if [ "${LOADER_WINE_SESSION:-}" != "$BUILD" ]; then
  exec "$HERE/session.sh" "$BUILD" "$HERE/wine.sh" "$BUILD" "$@"
fi

# Never ~/.wine: the session's prefix only. WINEDEBUG=-all keeps Wine's own
# diagnostics out of the test output.
export WINEPREFIX="$BUILD/wine/prefix"
export WINEDEBUG=-all
exec /usr/lib/wine/wine64 "$@"
