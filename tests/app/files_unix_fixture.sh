#!/bin/bash
# What the Windows file tests under Wine cannot make themselves, made from the
# Linux side before they run (a CTest fixture) and removed after them:
# - link/: a symbolic link loaderRV2207-KD818.ini -> shared/real.ini, and
#   read-only/loaderRV2207-KD818.ini -> ../shared/locked.ini (a file without write
#   permission). Wine shows a Unix link as the file it names; CreateSymbolicLinkW
#   makes no link under Wine 8.
# - closed/ and closed-empty/: folders that take no new file, the first
#   holding a writable loaderRV2207-KD818.ini. Permissions do not bind root,
#   which these tests often run as: then the folders are made immutable
#   (chattr +i), which bars new names in them but not writing the files they
#   hold.
#
#   files_unix_fixture.sh setup|cleanup DIR
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 setup|cleanup DIR" >&2; exit 2; }
DIR="$2"
NAME=loaderRV2207-KD818.ini

CLOSED=(closed closed-empty)

cleanup() {
  local folder
  for folder in "${CLOSED[@]}"; do
    [ -d "$DIR/$folder" ] || continue
    if [ "$(/usr/bin/id -u)" -eq 0 ]; then /usr/bin/chattr -i "$DIR/$folder"; fi
    /usr/bin/chmod 0755 "$DIR/$folder"
  done
  /usr/bin/rm -rf "$DIR"
}

case "$1" in
  setup)
    cleanup
    /usr/bin/mkdir -p "$DIR/link/shared" "$DIR/link/read-only" "$DIR/closed" "$DIR/closed-empty"
    printf '0\n0\n' >"$DIR/link/shared/real.ini"
    /usr/bin/ln -s shared/real.ini "$DIR/link/$NAME"
    printf '0\n0\n' >"$DIR/link/shared/locked.ini"
    /usr/bin/chmod 0444 "$DIR/link/shared/locked.ini"
    /usr/bin/ln -s ../shared/locked.ini "$DIR/link/read-only/$NAME"
    printf '0\n0\n' >"$DIR/closed/$NAME"
    for folder in "${CLOSED[@]}"; do
      if [ "$(/usr/bin/id -u)" -eq 0 ]; then
        /usr/bin/chattr +i "$DIR/$folder"
      else
        /usr/bin/chmod 0555 "$DIR/$folder"
      fi
    done
    ;;
  cleanup)
    cleanup
    ;;
  *)
    echo "usage: $0 setup|cleanup DIR" >&2
    exit 2
    ;;
esac
