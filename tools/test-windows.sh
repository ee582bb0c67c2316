#!/usr/bin/env bash
# Cross-builds the Windows tree and runs its whole test suite under Wine. What
# runs, in order (no other script is involved):
#
# 1. tools/build-windows.sh: the missing packages (the Linux ones through
#    tools/install-deps.sh, unless the caller says it ran that already with
#    LOADER_DEPS_INSTALLED=1, as tools/test.sh does), then cmake and
#    cmake --build -j2 with ccache into build/windows.
# 2. tools/wine/session.sh build/windows ctest ...: one Wine session for the
#    whole run (a mount namespace without /dev/ttyS*, a private Xvfb, the
#    build tree's own prefix copied afresh, a warm wineserver, a lock on the
#    tree).
# 3. Inside it, ctest starts each test one of two ways: a Windows test program
#    through tools/wine/wine.sh (the cross-compiling emulator: it checks that
#    it is inside the session and runs /usr/lib/wine/wine64), or a shell
#    script that the tests' CMakeLists.txt name (the cases
#    tools/wine/sim_update.sh, tools/wine/loader_e2e.sh,
#    tests/windows/cli_update.sh, tests/ui/panel_win32_dpi.sh,
#    tests/package/check-windows-package.sh; the fixture
#    tools/wine/pty_peer.sh), which runs /usr/lib/wine/wine64 itself where it
#    starts a Windows program.
#
# Ends with ctest's own summary line ("N% tests passed, M tests failed out of
# K") and exits with ctest's status (the session passes it on).
#
#   tools/test-windows.sh [ctest arguments, e.g. -R DriverInstaller]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$ROOT/build/windows"

"$ROOT/tools/build-windows.sh"
exec "$ROOT/tools/wine/session.sh" "$BUILD" \
  /usr/bin/ctest --test-dir "$BUILD" --output-on-failure --no-tests=error -j2 --timeout 600 "$@"
