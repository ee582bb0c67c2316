#!/bin/bash
# Checks the shape of the tree: each folder is one layer, and a file may
# include the files of its own folder and of the folders below it, never one
# above; no two modules include each other (directly or round a circle); only
# a platform's backend files (*_posix, *_qt, *_win32) include a toolkit or
# system header; the front ends (app/, cli/) reach the core only through its
# door (update/loader_core.h) and never touch its records.
#
# Usage: check-layers.sh <source root>
set -euo pipefail
ROOT="$1"
cd "$ROOT"

# Folders, bottom first (the same order as cmake/platform.cmake's layers; the
# command-line front end sits beside the program's app/, on the same core).
FOLDERS=(base ui image serial report update app cli)

fail=0
report() { echo "check-layers: $*" >&2; fail=1; }

rank_of() {
  local folder="$1" i
  for i in "${!FOLDERS[@]}"; do
    if [[ "${FOLDERS[$i]}" == "$folder" ]]; then
      echo "$i"
      return
    fi
  done
  echo "none"
}

# The toolkit, the serial-port and the system's own headers: a backend's business.
SYSTEM_HEADER='^(Q[A-Za-z]*|Qt[A-Za-z]*/.*|termios\.h|unistd\.h|fcntl\.h|poll\.h|dirent\.h|pthread\.h|signal\.h|libudev\.h|sys/.*|linux/.*|systemd/.*|windows\.h|winbase\.h|winuser\.h|winioctl\.h|commctrl\.h|shlobj\.h|shellapi\.h|setupapi\.h|dbt\.h|ole[a-z0-9]*\.h|wincodec\.h|uxtheme\.h|mmsystem\.h|winternl\.h|io\.h)$'

present=()
for folder in "${FOLDERS[@]}"; do
  [[ -d "$folder" ]] && present+=("$folder")
done
mapfile -t files < <(/usr/bin/find "${present[@]}" -name '*.cpp' -o -name '*.h' | /usr/bin/sort)
edges=()
for file in "${files[@]}"; do
  module="${file%.*}"
  folder="${file%%/*}"
  rank="$(rank_of "$folder")"
  backend=0
  [[ "$module" == *_qt || "$module" == *_posix || "$module" == *_win32 ]] && backend=1
  while IFS= read -r line; do
    if [[ "$line" =~ ^#include\ \"([a-z]+)/([A-Za-z0-9_]+)\.h\" ]]; then
      target_folder="${BASH_REMATCH[1]}"
      target="$target_folder/${BASH_REMATCH[2]}"
      [[ "$target" == "$module" ]] && continue
      target_rank="$(rank_of "$target_folder")"
      [[ "$target_rank" == none ]] && continue # tests/, tools/: never included by the product
      if [[ ! -f "$target.h" ]]; then
        report "$file includes $target.h, which does not exist"
      elif ((target_rank > rank)); then
        report "$file ($folder/) includes $target.h from $target_folder/, above it"
      else
        edges+=("$module $target")
      fi
    elif [[ "$line" =~ ^#include\ \"(tests|tools|fuzz|bench)/ ]]; then
      report "$file includes ${line#\#include } from outside the product"
    elif [[ "$line" =~ ^#include\ \<([^\>]+)\> ]]; then
      header="${BASH_REMATCH[1]}"
      if [[ "$header" =~ $SYSTEM_HEADER ]] && ((!backend)); then
        report "$file includes <$header>: only a platform's backend files may"
      fi
    fi
  done < "$file"
done

# The front ends (app/, cli/) go through the core's door: of update/ they
# include only the door and the value types its observer's calls carry, and
# they never touch the update or image records themselves.
FRONT_ENDS=(app cli)
DOOR_HEADERS='^update/(loader_core|update_observer|update_verdict|time_remaining)\.h$'
for file in "${files[@]}"; do
  folder="${file%%/*}"
  [[ " ${FRONT_ENDS[*]} " == *" $folder "* ]] || continue
  while IFS= read -r line; do
    [[ "$line" =~ ^#include\ \"(update/[A-Za-z0-9_]+\.h)\" ]] || continue
    header="${BASH_REMATCH[1]}"
    [[ "$header" =~ $DOOR_HEADERS ]] ||
      report "$file includes $header: a front end goes through the door (update/loader_core.h)"
  done < "$file"
  while IFS= read -r hit; do
    report "$file:${hit%%:*} touches the core's records (${hit#*:}): only the core does"
  done < <(/usr/bin/grep -noE '(^|[^A-Za-z0-9_])(Update|Image)\.[A-Za-z_]+' "$file" | /usr/bin/sed -E 's/:[^A-Za-z]*/:/')
done

# A circle between modules: tsort names the modules on it.
loops="$(printf '%s\n' "${edges[@]}" | /usr/bin/tsort 2>&1 >/dev/null || true)"
[[ -z "$loops" ]] || report "modules include each other in a circle: $(echo "$loops" | /usr/bin/tr '\n' ' ')"

((fail == 0)) && echo "check-layers: ${#files[@]} files in ${#present[@]} folders (${present[*]}), includes one-way"
exit "$fail"
