#!/usr/bin/env bash
# Renders the loader's icon (resources/linux/loaderrv2207-kd818.svg, the only
# copy of the artwork) into a Windows .ico holding the sizes Windows asks for:
# 16, 20, 24, 32 and 40 (small icons at 100-250 % scaling), 48, 64 and 256.
#
#   tools/windows-icon.sh SVG OUT.ico
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 SVG OUT.ico" >&2; exit 2; }
SVG="$1"
OUT="$2"
WORK="$(/usr/bin/mktemp -d)"
trap '/usr/bin/rm -rf "$WORK"' EXIT

pngs=()
for size in 16 20 24 32 40 48 64 256; do
  /usr/bin/rsvg-convert -w "$size" -h "$size" -o "$WORK/$size.png" "$SVG"
  pngs+=("$WORK/$size.png")
done
# One entry per PNG, each 32-bit colour with alpha.
/usr/bin/convert "${pngs[@]}" "$WORK/icon.ico"
/usr/bin/mv "$WORK/icon.ico" "$OUT"
