#!/usr/bin/env bash
# The real loaderRV2207-KD818-cli.exe under Wine judging the releases the real
# minisign signed (tests/image/releases) with --check: its libgcrypt, linked
# into the Windows program, must accept the good one (prehashed and legacy)
# and refuse each bad one with its reason, opening no port. A CTest test
# command of tests/windows/CMakeLists.txt, run inside the Wine session.
#
#   tests/windows/release_check.sh CLI RELEASES WORK_DIR
set -euo pipefail
: "${LOADER_WINE_SESSION:?release_check.sh runs inside tools/wine/session.sh (tools/test-windows.sh)}"
export WINEPREFIX="$LOADER_WINE_SESSION/wine/prefix"
export WINEDEBUG=-all
WINE=/usr/lib/wine/wine64
CLI="$1" RELEASES="$2" WORK="$3"
windows_path() { local p="${1//\//\\}"; printf 'Z:%s' "$p"; }

/usr/bin/rm -rf "$WORK" && /usr/bin/mkdir -p "$WORK"
/usr/bin/cp "$RELEASES/image.bin" "$RELEASES/maker.pub" "$WORK/"
failed=0
# signature|exit code|reason ("-" when accepted)
for row in "good.minisig|0|-" "legacy.minisig|0|-" "other-key.minisig|2|key-unknown" \
           "other-file.minisig|2|signature-invalid" "expired.minisig|2|release-expired" \
           "min-loader.minisig|2|loader-too-old" "|2|signature-missing"; do
  IFS='|' read -r sig want reason <<<"$row"
  /usr/bin/rm -f "$WORK/image.bin.minisig"
  [ -z "$sig" ] || /usr/bin/cp "$RELEASES/$sig" "$WORK/image.bin.minisig"
  status=0
  "$WINE" "$CLI" --check --json --image "$(windows_path "$WORK/image.bin")" \
    --trusted-key "$(windows_path "$WORK/maker.pub")" >"$WORK/out" 2>"$WORK/err" </dev/null || status=$?
  line="$(/usr/bin/grep -F '"event":"check"' "$WORK/out" | /usr/bin/tr -d '\r' || true)"
  if [ "$status" != "$want" ]; then
    echo "FAILED: ${sig:-no signature}: exit $status, not $want: $line" >&2; failed=1; continue
  fi
  if [ "$reason" = - ]; then
    /usr/bin/grep -qF '"key_id":"B3477EB87E8A82D7"' <<<"$line" ||
      { echo "FAILED: ${sig}: accepted without the maker's key id: $line" >&2; failed=1; }
  else
    /usr/bin/grep -qF "\"reason\":\"$reason\"" <<<"$line" ||
      { echo "FAILED: ${sig:-no signature}: not refused as $reason: $line" >&2; failed=1; }
  fi
done
[ "$failed" = 0 ] && echo "every release judged as its reason says"
exit "$failed"
