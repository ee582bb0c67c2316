#!/usr/bin/env bash
# Cross-builds the Windows tree (tools/build-windows.sh) and runs its whole
# test suite under Wine, in one Wine session (tools/wine/session.sh): the
# build tree's own prefix, the serial console kept out of reach. Ends with
# ctest's own summary line ("N% tests passed, M tests failed out of K") and
# exits with ctest's status.
#
#   tools/test-windows.sh [ctest arguments, e.g. -R DriverInstaller]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$ROOT/build/windows"

"$ROOT/tools/build-windows.sh"
exec "$ROOT/tools/wine/session.sh" "$BUILD" \
  /usr/bin/ctest --test-dir "$BUILD" --output-on-failure --no-tests=error -j2 --timeout 600 "$@"
