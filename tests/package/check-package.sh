#!/usr/bin/env bash
# Checks the loader's Debian package (made by tools/package-deb.sh):
#   check-package.sh build/package/loaderrv2207-kd818_<version>_<arch>.deb
# Every check runs and reports; the script exits 1 if any failed.
#  1. contents: exactly the expected files, modes, owner and launcher link;
#     the executable stripped; no path of the source or build tree inside;
#     each PNG icon the size its folder says
#  2. control: name, version and architecture; Depends computed by
#     dpkg-shlibdeps (versioned, Qt Widgets in it)
#  3. desktop-file-validate, appstreamcli validate-tree, and the desktop
#     entry's Icon and Exec naming files the package ships
#  4. lintian: no error and no warning; no stale override
#  5. udev rule: one active rule, for ttyACM ports, with uaccess and the
#     ModemManager opt-out; the ID template still commented out
#  6. the unpacked loader, started through a link like the one in /usr/bin,
#     from a read-only folder, as an ordinary user with no display: stays up
#     2 s, leaves on SIGTERM, writes nothing into its folder
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 PACKAGE.deb" >&2
  exit 2
fi
DEB="$(/usr/bin/realpath -e "$1")" || { echo "FAIL: no package at $1" >&2; exit 1; }
SRC="$(cd "$(dirname "$0")/../.." && pwd)"
PROGRAM=loaderRV2207-KD818
PACKAGE=loaderrv2207-kd818
OPT="opt/$PROGRAM"

SCRATCH="$(/usr/bin/mktemp -d)"
LOADER_PID=""
cleanup() {
  if [ -n "$LOADER_PID" ]; then kill -KILL "$LOADER_PID" 2>/dev/null || true; fi
  # The unpacked folder is made read-only below; give write back to remove it.
  /usr/bin/chmod -R u+w "$SCRATCH" 2>/dev/null || true
  /usr/bin/rm -rf "$SCRATCH"
}
trap cleanup EXIT
# An ordinary user (below) must reach the unpacked tree.
/usr/bin/chmod 0755 "$SCRATCH"

# A check that cannot even run (a file the package lacks) stops the script,
# and says where.
trap 'echo "FAIL: check stopped at line $LINENO: $BASH_COMMAND" >&2' ERR
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

echo "== checking $DEB =="

# --- 1. contents -------------------------------------------------------------
# Mode and path of every file and link; the directories are derived from
# them, so an extra empty directory fails as well.
ICON_SIZES=(16 32 48 64 128 256)
expected_files() {
  /usr/bin/cat <<EOF
-rwxr-xr-x $OPT/$PROGRAM
-rwxr-xr-x $OPT/$PROGRAM-cli
-rw-r--r-- $OPT/$PROGRAM.uir
-rw-r--r-- $OPT/driverUSB/RV2209_RV2207_KD818_usb_cdc.inf
lrwxrwxrwx usr/bin/$PROGRAM -> /$OPT/$PROGRAM
lrwxrwxrwx usr/bin/$PROGRAM-cli -> /$OPT/$PROGRAM-cli
-rw-r--r-- usr/lib/udev/rules.d/70-$PACKAGE.rules
-rw-r--r-- usr/share/applications/$PACKAGE.desktop
-rw-r--r-- usr/share/metainfo/$PACKAGE.metainfo.xml
-rw-r--r-- usr/share/icons/hicolor/scalable/apps/$PACKAGE.svg
-rw-r--r-- usr/share/man/man1/$PROGRAM.1.gz
-rw-r--r-- usr/share/man/man1/$PROGRAM-cli.1.gz
-rw-r--r-- usr/share/doc/$PACKAGE/copyright
-rw-r--r-- usr/share/doc/$PACKAGE/changelog.Debian.gz
-rw-r--r-- usr/share/lintian/overrides/$PACKAGE
EOF
  for size in "${ICON_SIZES[@]}"; do
    echo "-rw-r--r-- usr/share/icons/hicolor/${size}x${size}/apps/$PACKAGE.png"
  done
}
expected_listing() {
  expected_files
  # Every parent directory of every entry, and the root.
  expected_files | /usr/bin/awk '{ print $2 }' | while read -r path; do
    while [ "$path" != "${path%/*}" ]; do
      path="${path%/*}"
      echo "drwxr-xr-x $path/"
    done
  done
  echo "drwxr-xr-x "
}
# dpkg-deb prints: mode owner/group size date time ./path [-> target]
contents="$(/usr/bin/dpkg-deb --contents "$DEB")"
actual="$(/usr/bin/awk '{ path = $6; sub(/^\.\//, "", path); line = $1 " " path
                 for (i = 7; i <= NF; i++) line = line " " $i; print line }' <<< "$contents" | LC_ALL=C /usr/bin/sort)"
expected="$(expected_listing | LC_ALL=C /usr/bin/sort -u)"
if [ "$actual" = "$expected" ]; then
  ok "contents: $(/usr/bin/wc -l <<< "$actual") entries, as expected"
else
  fail "contents differ from the expected list (< expected, > in the package):"
  /usr/bin/diff <(echo "$expected") <(echo "$actual") | /usr/bin/grep '^[<>]' >&2 || true
fi
not_root="$(/usr/bin/awk '$2 != "root/root"' <<< "$contents")"
if [ -z "$not_root" ]; then ok "contents: all owned by root/root"; else fail "not owned by root/root:"$'\n'"$not_root"; fi

ROOT="$SCRATCH/root"
/usr/bin/dpkg -x "$DEB" "$ROOT"
EXE="$ROOT/$OPT/$PROGRAM"

# Stripped: no symbol table, no debug sections.
if ! sections="$(/usr/bin/readelf -S -W "$EXE" 2>&1)"; then
  fail "$OPT/$PROGRAM is not an ELF file: $sections"
elif /usr/bin/grep -qE '\.symtab|\.debug_' <<< "$sections"; then
  fail "$OPT/$PROGRAM is not stripped"
else
  ok "executable stripped"
fi
# The source tree's path (and so the build tree's) leaks into a binary
# through __FILE__ or a missing -ffile-prefix-map, into text files through a
# configured path.
leaks="$(/usr/bin/grep -rlF "$SRC" "$ROOT" || true)"
if [ -z "$leaks" ]; then ok "no file mentions $SRC"; else fail "files mention $SRC: $leaks"; fi

# A PNG starts with its signature; its width and height are the big-endian
# words at bytes 16 and 20.
for size in "${ICON_SIZES[@]}"; do
  png="$ROOT/usr/share/icons/hicolor/${size}x${size}/apps/$PACKAGE.png"
  [ -f "$png" ] || continue
  hex="$(/usr/bin/od -An -tx1 -N24 "$png" | /usr/bin/tr -d ' \n')"
  w=$((16#${hex:32:8})) h=$((16#${hex:40:8}))
  if [ "${hex:0:16}" = 89504e470d0a1a0a ] && [ "$w" = "$size" ] && [ "$h" = "$size" ]; then
    ok "icon ${size}x${size}"
  else
    fail "icon ${size}x${size}/apps/$PACKAGE.png is not a ${size}x${size} PNG (${w}x${h}, header ${hex:0:16})"
  fi
done

# --- 2. control ----------------------------------------------------------------
field() { /usr/bin/dpkg-deb --field "$DEB" "$1"; }
want_version="$(/usr/bin/dpkg-parsechangelog -l "$SRC/packaging/debian/changelog" -S Version)"
for pair in "Package=$PACKAGE" "Version=$want_version" "Architecture=$(/usr/bin/dpkg --print-architecture)"; do
  name="${pair%%=*}"
  got="$(field "$name")"
  if [ "$got" = "${pair#*=}" ]; then ok "$name: $got"; else fail "$name is '$got', expected '${pair#*=}'"; fi
done
depends="$(field Depends)"
# Computed, not hand-listed: dpkg-shlibdeps writes a minimum version for
# every library, and an unsubstituted ${shlibs:Depends} would stay literal.
dep_ok=1
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6; do
  /usr/bin/grep -qE "(^|, )${lib//+/\\+} \(>= [^)]+\)" <<< "$depends" || { fail "Depends has no versioned $lib: $depends"; dep_ok=0; }
done
if /usr/bin/grep -qF '${' <<< "$depends"; then fail "Depends holds an unsubstituted variable: $depends"; dep_ok=0; fi
if [ "$dep_ok" = 1 ]; then ok "Depends: $depends"; fi

# --- 3. desktop entry and AppStream metadata -----------------------------------
desktop="$ROOT/usr/share/applications/$PACKAGE.desktop"
if out="$(/usr/bin/desktop-file-validate "$desktop" 2>&1)" && [ -z "$out" ]; then
  ok "desktop-file-validate"
else
  fail "desktop-file-validate:"$'\n'"$out"
fi
# validate-tree runs the metainfo validator and also checks that the
# launchable desktop entry is in the tree. The id is not a reverse domain
# name yet (see the metainfo's comment): that one warning is expected.
if out="$(/usr/bin/appstreamcli validate-tree --no-net --override=cid-desktopapp-is-not-rdns=info "$ROOT" 2>&1)"; then
  ok "appstreamcli validate-tree"
else
  fail "appstreamcli validate-tree:"$'\n'"$out"
fi
icon="$(/usr/bin/sed -n 's/^Icon=//p' "$desktop")"
icon_files=("scalable/apps/$icon.svg")
for size in "${ICON_SIZES[@]}"; do icon_files+=("${size}x${size}/apps/$icon.png"); done
icons_ok=1
for file in "${icon_files[@]}"; do
  [ -n "$icon" ] && [ -f "$ROOT/usr/share/icons/hicolor/$file" ] || { fail "desktop Icon='$icon': no hicolor/$file"; icons_ok=0; }
done
if [ "$icons_ok" = 1 ]; then ok "desktop Icon=$icon: in every hicolor size"; fi
exec_cmd="$(/usr/bin/sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")"
if [ -L "$ROOT/usr/bin/$exec_cmd" ] || [ -x "$ROOT/usr/bin/$exec_cmd" ]; then
  ok "desktop Exec=$exec_cmd is in /usr/bin"
else
  fail "desktop Exec=$exec_cmd: no such command in /usr/bin"
fi

# --- 4. lintian ------------------------------------------------------------------
# --show-overrides would make overridden tags count for --fail-on, so the
# overrides are not shown; --display-info makes a stale override (unused-override,
# mismatched-override) visible, and it fails too.
lintian_rc=0
lintian_out="$(/usr/bin/lintian --fail-on error,warning --display-info "$DEB" 2>&1)" || lintian_rc=$?
echo "$lintian_out" | /usr/bin/grep -v '^running with root privileges' || true
if [ "$lintian_rc" -ne 0 ]; then
  fail "lintian exited $lintian_rc"
elif /usr/bin/grep -qE 'unused-override|mismatched-override' <<< "$lintian_out"; then
  fail "lintian: an override matches nothing"
else
  ok "lintian: no error, no warning"
fi

# --- 5. udev rule ------------------------------------------------------------------
rule="$ROOT/usr/lib/udev/rules.d/70-$PACKAGE.rules"
active="$(/usr/bin/grep -vE '^[[:space:]]*(#|$)' "$rule" || true)"
udev_ok=1
if [ "$(/usr/bin/grep -c . <<< "$active")" -ne 1 ]; then
  fail "udev: expected one active rule, got:"$'\n'"$active"; udev_ok=0
fi
# An uncommented template with its placeholders would match no device and
# silently take the access away.
for want in 'SUBSYSTEM=="tty"' 'KERNEL=="ttyACM[0-9]*"' 'TAG+="uaccess"' 'ENV{ID_MM_DEVICE_IGNORE}="1"'; do
  /usr/bin/grep -qF "$want" <<< "$active" || { fail "udev: the active rule lacks $want"; udev_ok=0; }
done
if /usr/bin/grep -qE 'VVVV|PPPP' <<< "$active"; then fail "udev: placeholder IDs in an active rule"; udev_ok=0; fi
/usr/bin/grep -qE '^#.*ATTRS\{idVendor\}=="VVVV".*ATTRS\{idProduct\}=="PPPP"' "$rule" ||
  { fail "udev: the commented ID template is missing"; udev_ok=0; }
if [ "$udev_ok" = 1 ]; then ok "udev rule"; fi

# --- 6. the unpacked loader starts ----------------------------------------------------
# The packaged launcher is an absolute link to /opt, outside this scratch root:
# check its target was unpacked, then start the loader through a link of the
# same kind pointing into the scratch root, from another working directory.
# That exercises what the launcher relies on: /proc/self/exe names the
# executable, not the link, so the loader finds its files in its own folder.
target="$(/usr/bin/readlink "$ROOT/usr/bin/$PROGRAM" || true)"
if [ "$target" = "/$OPT/$PROGRAM" ] && [ -x "$ROOT$target" ]; then
  ok "launcher -> $target"
else
  fail "launcher usr/bin/$PROGRAM -> '$target' does not reach the unpacked executable"
fi
# The command-line loader: its launcher reaches it, it answers --version
# through a link from another folder, and it links no toolkit.
cli_target="$(/usr/bin/readlink "$ROOT/usr/bin/$PROGRAM-cli" || true)"
if [ "$cli_target" = "/$OPT/$PROGRAM-cli" ] && [ -x "$ROOT$cli_target" ]; then
  ok "launcher -> $cli_target"
else
  fail "launcher usr/bin/$PROGRAM-cli -> '$cli_target' does not reach the unpacked executable"
fi
/usr/bin/mkdir -p "$SCRATCH/clibin"
/usr/bin/ln -s "$ROOT/$OPT/$PROGRAM-cli" "$SCRATCH/clibin/$PROGRAM-cli"
version_line="$(cd / && /usr/bin/env -i PATH=/usr/bin:/bin "$SCRATCH/clibin/$PROGRAM-cli" --version 2>&1 || true)"
if [[ "$version_line" =~ ^$PROGRAM-cli\ [0-9]+\.[0-9]+$ ]]; then
  ok "command line: $version_line"
else
  fail "command line --version printed '$version_line'"
fi
if /usr/bin/ldd "$ROOT/$OPT/$PROGRAM-cli" | /usr/bin/grep -q 'libQt6'; then
  fail "the command-line loader links Qt"
else
  ok "the command-line loader links no toolkit"
fi

/usr/bin/mkdir -p "$SCRATCH/bin" "$SCRATCH/cwd" "$SCRATCH/home/.config" "$SCRATCH/runtime"
/usr/bin/ln -s "$EXE" "$SCRATCH/bin/$PROGRAM"
/usr/bin/chmod 0700 "$SCRATCH/runtime"
# Read-only install folder. Root ignores file modes, so as root the loader
# runs as nobody, to whom the root-owned folder is read-only as it is to any
# user of an installed package.
/usr/bin/chmod -R a-w "$ROOT/opt"
RUN_AS=()
if [ "$(/usr/bin/id -u)" -eq 0 ]; then
  /usr/bin/chown -R 65534:65534 "$SCRATCH/home" "$SCRATCH/runtime" "$SCRATCH/cwd"
  RUN_AS=(/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi
snapshot() { (cd "$ROOT/opt" && /usr/bin/find . -printf '%M %U:%G %s %T@ %p\n' | LC_ALL=C /usr/bin/sort); }
before="$(snapshot)"
log="$SCRATCH/loader.log"
USER_SETTINGS="$SCRATCH/home/.config/$PROGRAM/$PROGRAM.ini"

# Starts the unpacked loader in a clean environment (no display, a private
# home and configuration folder), checks it stays up 2 s, then asks it to
# leave with SIGTERM, which it answers by saving its settings.
run_loader() {
  local what="$1"
  (cd "$SCRATCH/cwd" && exec "${RUN_AS[@]}" /usr/bin/env -i PATH=/usr/bin:/bin LANG=C.UTF-8 \
    HOME="$SCRATCH/home" XDG_CONFIG_HOME="$SCRATCH/home/.config" XDG_RUNTIME_DIR="$SCRATCH/runtime" \
    QT_QPA_PLATFORM=offscreen "$SCRATCH/bin/$PROGRAM") > "$log" 2>&1 &
  LOADER_PID=$!
  /usr/bin/sleep 2
  local status=0
  if kill -0 "$LOADER_PID" 2>/dev/null; then
    ok "$what: loader up after 2 s"
    # Up to 10 s to leave, then a watchdog kills it and leaves a mark. The
    # watchdog's own sleep goes with it when it is told to stop.
    /usr/bin/rm -f "$SCRATCH/timed-out"
    (
      trap 'kill "$nap" 2>/dev/null; exit 0' TERM
      /usr/bin/sleep 10 &
      nap=$!
      wait "$nap"
      : > "$SCRATCH/timed-out"
      kill -KILL "$LOADER_PID" 2>/dev/null
    ) &
    local watchdog=$!
    kill -TERM "$LOADER_PID"
    # wait for a given pid also reports a process that has already ended.
    wait "$LOADER_PID" || status=$?
    kill -TERM "$watchdog" 2>/dev/null || true
    wait "$watchdog" 2>/dev/null || true
    if [ -e "$SCRATCH/timed-out" ]; then status=timeout; fi
    LOADER_PID=""
    case "$status" in
      0) ok "$what: loader left on SIGTERM" ;;
      timeout) fail "$what: loader still running 10 s after SIGTERM (killed)" ;;
      *) fail "$what: loader ended with status $status after SIGTERM" ;;
    esac
  else
    wait "$LOADER_PID" || status=$?
    LOADER_PID=""
    fail "$what: loader gone within 2 s (exit status $status)"
  fi
  if [ -s "$log" ]; then
    echo "-- loader output --"
    /usr/bin/cat "$log"
    echo "--"
  fi
}

# The settings of a user of a read-only installation live in the user's own
# folder: written there at the first exit, read back at the next start.
settings_are() {
  local what="$1" want="$2"
  if [ -f "$USER_SETTINGS" ] && [ "$(/usr/bin/cat "$USER_SETTINGS")" = "$(printf "$want")" ]; then
    ok "$what: settings in the user's folder hold $(printf "$want" | /usr/bin/tr '\n' ' ')"
  else
    fail "$what: settings in the user's folder are not $(printf "$want" | /usr/bin/tr '\n' ' ')($(/usr/bin/cat "$USER_SETTINGS" 2>&1 | /usr/bin/tr '\n' ' '))"
  fi
}

run_loader "first start"
settings_are "first start" '0\n0\n'
# The second start finds a 0 in line 2: the driver step is due (it installs
# nothing on Linux) and is then remembered as done.
run_loader "second start"
settings_are "second start" '0\n1\n'
# A language chosen (Italian) is what the next start shows, and is kept.
printf '4\n1\n' > "$USER_SETTINGS"
run_loader "third start"
settings_are "third start" '4\n1\n'

after="$(snapshot)"
if [ "$before" = "$after" ]; then
  ok "nothing written into /$OPT"
else
  fail "the install folder changed while the loader ran:"
  /usr/bin/diff <(echo "$before") <(echo "$after") | /usr/bin/grep '^[<>]' >&2 || true
fi

echo
if [ "$failures" -eq 0 ]; then
  echo "package checks: all passed"
else
  echo "package checks: $failures FAILED" >&2
  exit 1
fi
