#!/bin/bash
# Checks that every tracked C++ source and header (*.cpp, *.h) is formatted as
# the tree's .clang-format says (clang-format 14, /usr/bin/clang-format), and
# names each file that is not. To mend one: /usr/bin/clang-format -i FILE.
#
# Usage: check-format.sh <source root>
set -euo pipefail
ROOT="$1"
cd "$ROOT"
CLANG_FORMAT=/usr/bin/clang-format
[ -x "$CLANG_FORMAT" ] || { echo "check-format: $CLANG_FORMAT is missing (apt-get install clang-format)" >&2; exit 1; }

# The files git tracks (a file deleted but not yet committed is left out); a
# tree that is not a git checkout is walked instead, build trees left out.
files=()
if /usr/bin/git -C "$ROOT" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  while IFS= read -r -d '' f; do
    [ -f "$f" ] && files+=("$f")
  done < <(/usr/bin/git -C "$ROOT" ls-files -z -- '*.cpp' '*.h')
else
  while IFS= read -r -d '' f; do
    files+=("${f#./}")
  done < <(/usr/bin/find . -path './build*' -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print0)
fi
[ "${#files[@]}" -gt 0 ] || { echo "check-format: no C++ files found under $ROOT" >&2; exit 1; }

# One clang-format for all of them (a process per file costs minutes on a
# loaded machine); each file off format gives "FILE:LINE:COL: error: ...".
log="$(/usr/bin/mktemp)"
trap '/usr/bin/rm -f "$log"' EXIT
status=0
"$CLANG_FORMAT" --dry-run -Werror "${files[@]}" >/dev/null 2>"$log" || status=$?
if [ "$status" -ne 0 ]; then
  off="$(/usr/bin/sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*/\1/p' "$log" | LC_ALL=C /usr/bin/sort -u)"
  if [ -z "$off" ]; then
    echo "check-format: $CLANG_FORMAT failed (exit $status):" >&2
    /usr/bin/cat "$log" >&2
    exit 1
  fi
  echo "check-format: $(printf '%s\n' "$off" | /usr/bin/wc -l) of ${#files[@]} files are off .clang-format (mend with $CLANG_FORMAT -i):" >&2
  printf '%s\n' "$off" | /usr/bin/sed 's/^/  /' >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
