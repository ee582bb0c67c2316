#!/usr/bin/env bash
# Installs the Debian packages the loader needs to build, run and be tested.
# Safe to run again: it only calls apt when something is missing.
set -euo pipefail

PACKAGES=(
  g++ cmake make pkg-config ccache
  qt6-base-dev libgl-dev nlohmann-json3-dev
  # The session's inhibitor lock (sd-bus); its tests' private bus; the display
  # tests' window watch.
  libsystemd-dev dbus-daemon libxcb1-dev
  libgtest-dev
  # The image's SHA-256 in each update's report; the release's signature.
  libgcrypt20-dev
  # The tests' signed releases are made and checked by the real tool.
  minisign
  # The command line's options (header-only; the Windows build uses it too).
  libcli11-dev
  clang libclang-rt-14-dev
  # The formatting check (tests/format): the tree is formatted with clang-format 14.
  clang-format
  xvfb xauth xdotool imagemagick fonts-dejavu-core
  locales
  # The Debian package (tools/package-deb.sh) and its checks (tests/package/).
  dpkg-dev binutils librsvg2-bin lintian desktop-file-utils appstream
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The technicians' desktops run these locales; the tests run the window under
# the ones that write a decimal comma.
LOCALES=(fr_FR de_DE es_ES it_IT)
have="$(/usr/bin/locale -a 2>/dev/null | tr 'A-Z' 'a-z')"
for loc in "${LOCALES[@]}"; do
  want="$(echo "${loc}.utf8" | tr 'A-Z' 'a-z')"
  if ! grep -qx "$want" <<< "$have"; then
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    echo "Generating the ${loc}.UTF-8 locale"
    $SUDO /usr/bin/localedef -i "$loc" -c -f UTF-8 -A /usr/share/locale/locale.alias "${loc}.UTF-8"
  fi
done
