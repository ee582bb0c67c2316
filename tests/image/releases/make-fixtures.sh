#!/usr/bin/env bash
# Made the signed releases of this folder once, with Debian's minisign 0.11;
# they are checked in, and the tests only read them. Run again (from this
# folder) only to make them anew: every .minisig changes, the keys only when
# they are deleted first.
#
#   image.bin, other.bin   40000 bytes each (two blocks once padded)
#   maker.pub/.key         the key the tests trust (no password: -W)
#   other.pub/.key         a key the tests do not trust
set -euo pipefail
cd "$(dirname "$0")"
[ -f image.bin ] || /usr/bin/python3 -c 'import sys; sys.stdout.buffer.write(bytes((i*7+3)%256 for i in range(40000)))' > image.bin
[ -f other.bin ] || /usr/bin/python3 -c 'import sys; sys.stdout.buffer.write(bytes((i*5+1)%256 for i in range(40000)))' > other.bin
[ -f maker.key ] || /usr/bin/minisign -G -W -p maker.pub -s maker.key </dev/null
[ -f other.key ] || /usr/bin/minisign -G -W -p other.pub -s other.key </dev/null

FACTS="models=RV2207,RV2209,KD818 version=1.08 bootloader=KD817-KD818 bootloader-version=1.0-1.9"
sign() { # NAME KEY FILE COMMENT [minisign options]
  /usr/bin/minisign -S -s "$2.key" -m "$3" -x "$1.minisig" -t "$4" "${@:5}" </dev/null >/dev/null
}
sign good maker image.bin "$FACTS min-loader=1.08 expires=2099-12-31"
sign legacy maker image.bin "$FACTS" -l
sign expired maker image.bin "$FACTS expires=2020-01-01"
sign min-loader maker image.bin "$FACTS min-loader=9.99"
sign wrong-family maker image.bin "models=RV2207 version=1.08 bootloader=KD900-KD901"
sign wrong-version maker image.bin "models=RV2207 version=1.08 bootloader=KD817-KD818 bootloader-version=2.0-2.9"
sign other-key other image.bin "$FACTS"
sign other-file maker other.bin "$FACTS"
sign no-facts maker image.bin "timestamp:1700000000 file:image.bin"

# The benchmark's release (bench/release_bench.cpp makes the same 256 KiB
# image itself: byte i is (31 i + i / 256) mod 256).
BENCH_IMAGE="$(/usr/bin/mktemp)"
/usr/bin/python3 -c 'import sys; sys.stdout.buffer.write(bytes((31*i + i//256) % 256 for i in range(262144)))' > "$BENCH_IMAGE"
/usr/bin/minisign -S -s maker.key -m "$BENCH_IMAGE" -x bench-256k.minisig -t "$FACTS" </dev/null >/dev/null
/usr/bin/rm -f "$BENCH_IMAGE"
