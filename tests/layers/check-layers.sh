#!/bin/bash
# Checks that the loader's modules include one another in one direction only:
# each file may include the files of its own layer and of the layers below it,
# no two modules include each other (directly or round a circle), and only a
# platform's backend files include a toolkit or serial-port header.
#
# Usage: check-layers.sh <source root>
set -euo pipefail
# The layer table holds patterns: never let the shell expand them.
set -f
ROOT="$1"
cd "$ROOT"

# Layers, bottom first. A module is a file's path without its extension; every
# source file in app/, ui/, update/ and image/ must match exactly one pattern.
LAYERS=(
  # 0: what every layer shares: panel handles and control numbers, the product's
  # names and paths, the whole-file reader and writer with their file kinds and
  # the Win32 text conversion, the code page and label rules, the protocol's
  # pause and the one-thread pool.
  "ui/controls ui/cp1252 ui/labels app/paths app/file_read* app/file_write* app/file_kind* app/text_win32 update/delay* update/pacing image/worker_pool"
  # 1: the panel layer with its user-interface file reader and the serial layer
  # (the interfaces and each platform's backends), and the language texts shown
  # through the panel layer.
  "ui/panel* ui/control_kinds ui/renderer* ui/uir_file ui/ui_thread* ui/*_qt ui/*_posix ui/*_win32 update/serial* update/port_map* update/port_presence* update/port_watch app/languages app/support_contacts"
  # 2: the update record that the dialogue and the transfer worker share.
  "update/update_record"
  # 3: the firmware image and the transfer worker.
  "image/image image/transfer_worker"
  # 4: the end of an update, the dialogue with the bootloader, the update timer,
  # and the port scan with its receive handler, which hands the received text to
  # the dialogue and the timer's ticks to the timer.
  "update/update_end update/dialogue update/update_timer update/port_scan"
  # 5: start-up, settings, the driver step, quit requests, the main module.
  "app/*"
)

fail=0
report() { echo "check-layers: $*" >&2; fail=1; }

layer_of() {
  local module="$1" i pattern
  for i in "${!LAYERS[@]}"; do
    for pattern in ${LAYERS[$i]}; do
      # shellcheck disable=SC2053
      if [[ "$module" == $pattern ]]; then
        echo "$i"
        return
      fi
    done
  done
  echo "none"
}

mapfile -t files < <(/usr/bin/find app ui update image -name '*.cpp' -o -name '*.h' | /usr/bin/sort)
edges=()
for file in "${files[@]}"; do
  module="${file%.*}"
  layer="$(layer_of "$module")"
  if [[ "$layer" == none ]]; then
    report "$file belongs to no layer: add it to the table in $0"
    continue
  fi
  backend=0
  [[ "$module" == *_qt || "$module" == *_posix || "$module" == *_win32 ]] && backend=1
  while IFS= read -r line; do
    if [[ "$line" =~ ^#include\ \"([a-z]+/[A-Za-z0-9_]+)\.h\" ]]; then
      target="${BASH_REMATCH[1]}"
      [[ "$target" == "$module" ]] && continue
      [[ "$target" == app/* || "$target" == ui/* || "$target" == update/* || "$target" == image/* ]] || continue
      target_layer="$(layer_of "$target")"
      if [[ "$target_layer" == none ]]; then
        report "$file includes $target.h, which belongs to no layer"
      elif ((target_layer > layer)); then
        report "$file (layer $layer) includes $target.h from layer $target_layer above it"
      fi
      edges+=("$module $target")
    elif [[ "$line" =~ ^#include\ \<(Q[A-Za-z]*|termios\.h|sys/ioctl\.h|linux/serial\.h|windows\.h|winbase\.h)\> ]]; then
      ((backend)) || report "$file includes <${BASH_REMATCH[1]}>: only a platform's backend files may"
    fi
  done < "$file"
done

# A circle between modules: tsort names the modules on it.
loops="$(printf '%s\n' "${edges[@]}" | /usr/bin/tsort 2>&1 >/dev/null || true)"
[[ -z "$loops" ]] || report "modules include each other in a circle: $(echo "$loops" | /usr/bin/tr '\n' ' ')"

((fail == 0)) && echo "check-layers: ${#files[@]} files in ${#LAYERS[@]} layers, includes one-way"
exit "$fail"
