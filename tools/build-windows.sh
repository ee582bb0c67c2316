#!/usr/bin/env bash
# Cross-builds the loader's Windows pieces with mingw-w64 (posix thread model,
# static) into build/windows, tests included, with ccache and two jobs;
# tools/test-windows.sh runs those under Wine. Installs the cross compiler and
# Wine the way install-deps.sh installs the Linux packages: only what is
# missing, quietly when all is there.
#
#   tools/build-windows.sh [cmake --build arguments, e.g. --target ui_text_tests]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$ROOT/build/windows"

# cmake and the gtest sources (/usr/src/googletest, from the googletest
# package libgtest-dev pulls in) come from install-deps.sh's list. A caller that
# has just run it (tools/test.sh) says so with LOADER_DEPS_INSTALLED=1.
if [ "${LOADER_DEPS_INSTALLED:-}" != 1 ]; then
  "$ROOT/tools/install-deps.sh"
fi

PACKAGES=(
  g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64 mingw-w64-tools
  # The release's signature check (Ed25519, BLAKE2b-512), linked statically.
  libgcrypt-mingw-w64-dev
  # Wine runs the Windows tests; wine64 alone, no 32-bit side.
  wine wine64 fonts-wine fonts-liberation
  googletest
  # The installer, the zip, and the package's check.
  nsis zip unzip file
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! /usr/bin/dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | /usr/bin/grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [ "$(/usr/bin/id -u)" -ne 0 ]; then SUDO="/usr/bin/sudo"; fi
  echo "Installing: ${missing[*]}"
  $SUDO /usr/bin/apt-get update -qq
  # Without --no-install-recommends wine brings about 90 packages nothing here uses.
  DEBIAN_FRONTEND=noninteractive $SUDO /usr/bin/apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi

# shellcheck source=tools/product-config.sh
. "$ROOT/tools/product-config.sh"
# The windows preset (CMakePresets.json): RelWithDebInfo, the toolchain
# cmake/mingw-w64-posix.cmake, ccache with paths taken relative to the tree so
# that another checkout's objects are reused.
(cd "$ROOT" && /usr/bin/cmake --preset windows "${PRODUCT_CMAKE_ARGS[@]}" >/dev/null)
# The zip and the installer are made from this tree.
warn_placeholder_contacts "$BUILD" build-windows
warn_no_trusted_keys "$BUILD" build-windows
(cd "$ROOT" && /usr/bin/cmake --build --preset windows -j2 "$@")
