#!/usr/bin/env bash
# Checks that the product's support contacts are build settings: a tree
# configured with other contacts ships a user-interface file that starts with
# the French one, a contact that could break out of the file's JSON or of a
# C++ string is refused, and the package scripts' warning names a placeholder.
#
# Usage: check-product-config.sh <source root> <scratch folder>
set -euo pipefail
ROOT="$1"
WORK="$2"
/usr/bin/rm -rf "$WORK"
/usr/bin/mkdir -p "$WORK"
fail() { echo "check-product-config: $*" >&2; exit 1; }

configure() { # tree, then -D arguments
  local tree="$1"; shift
  /usr/bin/cmake -S "$ROOT" -B "$WORK/$tree" -DCMAKE_BUILD_TYPE=Release "$@" >"$WORK/$tree.log" 2>&1
}

# Set: the shipped user-interface file holds the French contact, the
# placeholder is gone, and the scripts' warning has nothing to say.
configure set "-DLOADER_SUPPORT_CONTACT_FRENCH=SAV France +33 1 23 45 67 89" \
  "-DLOADER_SUPPORT_CONTACT_OTHER=service@instruments.test" || fail "configure with contacts failed: $(/usr/bin/tail -5 "$WORK/set.log")"
uir="$WORK/set/loader/loaderRV2207-KD818.uir"
/usr/bin/grep -qF '"text": "SAV France +33 1 23 45 67 89"' "$uir" || fail "the shipped user-interface file lacks the French contact"
! /usr/bin/grep -qF 'example.com' "$uir" || fail "the shipped user-interface file still holds the placeholder"
# shellcheck source=tools/product-config.sh
. "$ROOT/tools/product-config.sh"
said="$(warn_placeholder_contacts "$WORK/set" check 2>&1)"
[ -z "$said" ] || fail "a warning for contacts that are set: $said"

# Left at the defaults: one warning per contact.
configure defaults || fail "configure with the defaults failed"
said="$(warn_placeholder_contacts "$WORK/defaults" check 2>&1)"
[ "$(echo "$said" | /usr/bin/grep -c 'warning: LOADER_SUPPORT_CONTACT_[A-Z]* is the placeholder')" = 2 ] ||
  fail "expected two placeholder warnings, got: $said"

# Refused: a quote, a backslash, a line break, nothing, too long.
long="$(printf 'x%.0s' {1..61})"
for bad in 'a"b' 'a\b' $'a\nb' '' "$long"; do
  if configure bad "-DLOADER_SUPPORT_CONTACT_OTHER=$bad"; then
    fail "a contact of $(printf '%q' "$bad") was accepted"
  fi
  /usr/bin/grep -q 'LOADER_SUPPORT_CONTACT_OTHER must be' "$WORK/bad.log" || fail "no reason given for $(printf '%q' "$bad")"
  /usr/bin/rm -rf "$WORK/bad"
done
echo "check-product-config: contacts set, placeholders warned of, bad ones refused"
