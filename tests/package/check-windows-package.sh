#!/usr/bin/env bash
# Checks what a Windows PC gets, inside the Wine session (tools/wine/session.sh):
#
#   tests/package/check-windows-package.sh ZIP INSTALLER WORK_DIR
#
# - the zip holds one folder, loaderRV2207-KD818, with exactly the program (a
#   64-bit Windows GUI program), the command-line loader beside it (a 64-bit
#   console program), the user-interface file and the driver package;
# - the installer, run silently, puts the same files into Program Files,
#   installs the driver, writes the loader's settings in its language, a
#   Start menu entry pointing at the program and an entry in Windows's list of
#   programs with the version and a quiet uninstall command;
# - the uninstaller, run silently, takes all of it away again.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 ZIP INSTALLER WORK_DIR" >&2; exit 2; }
ZIP="$1" INSTALLER="$2" WORK="$3"
: "${LOADER_WINE_SESSION:?check-windows-package.sh runs inside tools/wine/session.sh (tools/test-windows.sh)}"
export WINEPREFIX="$LOADER_WINE_SESSION/wine/prefix"
WINE=/usr/lib/wine/wine64
PRODUCT=loaderRV2207-KD818
VERSION=1.08
KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\loaderRV2207-KD818'
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

/usr/bin/rm -rf "$WORK"
/usr/bin/mkdir -p "$WORK"

# ---- the zip ----
expected_listing="$PRODUCT/
$PRODUCT/$PRODUCT.exe
$PRODUCT/$PRODUCT-cli.exe
$PRODUCT/$PRODUCT.uir
$PRODUCT/driverUSB/
$PRODUCT/driverUSB/RV2209_RV2207_KD818_usb_cdc.inf"
listing="$(/usr/bin/unzip -Z1 "$ZIP" | /usr/bin/sort)"
if [ "$listing" = "$(echo "$expected_listing" | /usr/bin/sort)" ]; then
  ok "the zip holds exactly the product folder"
else
  fail "the zip holds:"$'\n'"$listing"
fi
/usr/bin/unzip -q "$ZIP" -d "$WORK/unzipped"
UNZIPPED="$WORK/unzipped/$PRODUCT"
kind="$(/usr/bin/file -b "$UNZIPPED/$PRODUCT.exe")"
case "$kind" in
PE32+\ executable\ \(GUI\)\ x86-64*) ok "the program is a 64-bit Windows GUI program" ;;
*) fail "the program is: $kind" ;;
esac
kind="$(/usr/bin/file -b "$UNZIPPED/$PRODUCT-cli.exe")"
case "$kind" in
PE32+\ executable\ \(console\)\ x86-64*) ok "the command-line loader is a 64-bit Windows console program" ;;
*) fail "the command-line loader is: $kind" ;;
esac

# ---- the installer ----
PROGRAM_FILES="$WINEPREFIX/drive_c/Program Files/$PRODUCT"
INF='C:\Program Files\loaderRV2207-KD818\driverUSB\RV2209_RV2207_KD818_usb_cdc.inf'
# install_as LOCALE LANGUAGE_INDEX: a silent install speaks the desktop's
# language. It installs the driver with the system's own rundll32 (seen in
# Wine's trace of the processes it starts) and leaves the loader's settings
# beside the program: that language's index and the driver step done.
escape() { printf '%s' "$1" | /usr/bin/sed 's/\\/\\\\/g'; }
install_as() {
  local trace="$WORK/install-$1.trace"
  LC_ALL="$1" WINEDEBUG=+process "$WINE" "$INSTALLER" /S 2>"$trace" || fail "the installer ($1) exited with $?"
  # Wine's trace doubles each backslash of the paths it prints.
  local image args
  image="$(escape 'C:\windows\system32\rundll32.exe')"
  args="$(escape "setupapi.dll,InstallHinfSection DefaultInstall 0 $INF")"
  if /usr/bin/grep -qaF "image L\"$image\" cmdline L\"\\\"$image\\\" $args\" parent" "$trace"; then
    ok "installer ($1): the driver step ran the system's rundll32 on the installed INF"
  else
    fail "installer ($1): no driver step in $trace"
  fi
  local settings
  settings="$(/usr/bin/od -An -c "$PROGRAM_FILES/$PRODUCT.ini" 2>&1 | /usr/bin/tr -s ' ')"
  [ "$settings" = " $2 \n 1 \n" ] && ok "installer ($1): settings $2 and 1 beside the program" ||
    fail "installer ($1): settings beside the program:$settings"
}
# English, then German over it (an upgrade rewrites the settings).
install_as C.UTF-8 1
install_as de_DE.UTF-8 2
for f in "$PRODUCT.exe" "$PRODUCT-cli.exe" "$PRODUCT.uir" driverUSB/RV2209_RV2207_KD818_usb_cdc.inf; do
  if /usr/bin/cmp -s "$UNZIPPED/$f" "$PROGRAM_FILES/$f"; then
    ok "installed: $f"
  else
    fail "not installed as packed: $f"
  fi
done
version="$(WINEDEBUG=-all "$WINE" "$PROGRAM_FILES/$PRODUCT-cli.exe" --version 2>&1 | /usr/bin/tr -d '\r')" || true
[ "$version" = "$PRODUCT-cli $VERSION" ] && ok "the installed command-line loader runs: $version" ||
  fail "the installed command-line loader says: $version"
[ -f "$PROGRAM_FILES/uninstall.exe" ] && ok "installed: uninstall.exe" || fail "no uninstall.exe"
SHORTCUT="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Loader RV2207-RV2209-KD818.lnk"
if [ -f "$SHORTCUT" ] && /usr/bin/grep -qa "$PRODUCT.exe" "$SHORTCUT"; then
  ok "the Start menu entry points at the program"
else
  fail "no Start menu entry pointing at the program: $SHORTCUT"
fi
query() { "$WINE" reg query "$KEY" /v "$1" 2>/dev/null | /usr/bin/tr -d '\r' | /usr/bin/awk -v v="$1" '$1 == v { $1 = ""; $2 = ""; sub(/^  */, ""); print }'; }
[ "$(query DisplayVersion)" = "$VERSION" ] && ok "listed with version $VERSION" || fail "DisplayVersion: '$(query DisplayVersion)'"
[ "$(query QuietUninstallString)" = "\"C:\\Program Files\\$PRODUCT\\uninstall.exe\" /S" ] &&
  ok "listed with its quiet uninstall command" || fail "QuietUninstallString: '$(query QuietUninstallString)'"

# ---- the uninstaller ----
# Run in place (_?=): otherwise it copies itself elsewhere and returns before
# it has done anything. In place, it leaves itself and so its folder. The
# folder's short name: the program's command line would quote a name with
# spaces, and a quoted _?= is not seen.
short="$("$WINE" winepath -s "C:\\Program Files\\$PRODUCT" | /usr/bin/tr -d '\r')"
"$WINE" "$PROGRAM_FILES/uninstall.exe" /S "_?=$short" || fail "the uninstaller exited with $?"
left="$(cd "$PROGRAM_FILES" && /usr/bin/find . -mindepth 1 ! -name uninstall.exe | /usr/bin/sort)"
[ -z "$left" ] && ok "uninstalled: the program's files are gone" || fail "left after uninstalling: $left"
[ ! -e "$SHORTCUT" ] && ok "uninstalled: the Start menu entry is gone" || fail "the Start menu entry is still there"
if "$WINE" reg query "$KEY" >/dev/null 2>&1; then
  fail "still in the list of programs"
else
  ok "uninstalled: no longer in the list of programs"
fi
/usr/bin/rm -rf "$PROGRAM_FILES"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "the Windows package: all checks passed"
