#!/usr/bin/env bash
# The cross-compiling emulator of cmake/mingw-w64-posix.cmake: ctest and
# gtest_discover_tests start every Windows test program through it. It runs
# the program with /usr/lib/wine/wine64 in the build tree's Wine session, and
# only there: the session (tools/wine/session.sh BUILD_DIR COMMAND..., which
# tools/test-windows.sh opens) is the one way in, so no test program ever runs
# against ~/.wine, without the session's display or with the serial console
# in reach. Outside a session it runs nothing and exits with 2.
#
#   tools/wine/wine.sh BUILD_DIR PROGRAM.exe [ARGUMENTS...]
#
# The exit code is the program's (modulo 256; a crash gives 5, a missing DLL 53).
set -euo pipefail
BUILD="$(cd "$1" && pwd)"
shift

if [ "${LOADER_WINE_SESSION:-}" != "$BUILD" ]; then
  echo "wine.sh: not inside a Wine session of $BUILD: run tools/test-windows.sh [-R regex]," \
    "or tools/wine/session.sh $BUILD COMMAND..." >&2
  exit 2
fi

# Never ~/.wine: the session's prefix only. WINEDEBUG=-all keeps Wine's own
# diagnostics out of the test output.
export WINEPREFIX="$BUILD/wine/prefix"
export WINEDEBUG=-all
exec /usr/lib/wine/wine64 "$@"
