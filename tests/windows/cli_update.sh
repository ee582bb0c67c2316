#!/usr/bin/env bash
# The real loaderRV2207-KD818-cli.exe under Wine: a CTest test command of
# tests/windows/CMakeLists.txt, run inside the Wine session
# (tools/wine/session.sh).
#
#   tests/windows/cli_update.sh help VERSION CLI WORK_DIR
#   tests/windows/cli_update.sh json|plain|detached CLI WORK_DIR SIM EXIT PORT [PORT...]
#
# help: --help exits 0 with the exit codes' table, --version exits 0 with the
# program's name and VERSION.
# json|plain: one simulated instrument (SIM, a Linux program) per PORT on a
# new pseudo-terminal linked into the Wine prefix as COM<n>; the command line
# updates them all at once (several ports: one child process per port) from an
# image whose path holds spaces, its reports in a folder whose path holds
# spaces and ends with a backslash. A PORT is a COM number, or a COM number
# and the instrument's flags, slashes between (76/--error-after-block/1): that
# instrument fails the update after the erase. Checks: the command line exits
# with EXIT; every instrument without flags ended well and programmed the
# image byte for byte, every other one ended with an error and programmed no
# more than the image's start; with json, every line of stdout is a JSON event
# and each port's events go from the banner through the erase and its blocks
# to its outcome (success, or a failure after the erase) whose report exists;
# with plain, one "updated" or "failed" line per port and the summary.
# detached: as plain, the command line started without a console (as a
# scheduled task or a service starts it) by console_watch
# (LOADER_CONSOLE_WATCH, tests/windows/console_watch.cpp); no console window
# may open while it runs, the children's included.
set -euo pipefail
: "${LOADER_WINE_SESSION:?cli_update.sh runs inside tools/wine/session.sh (tools/test-windows.sh)}"
export WINEPREFIX="$LOADER_WINE_SESSION/wine/prefix"
export WINEDEBUG=-all
WINE=/usr/lib/wine/wine64
PYTHON=/usr/bin/python3
BLOCK_SIZE=32768
# Deadline for a hang, not a timing: two blocks take about 15 s at the
# protocol's pace, and a start under Wine on a loaded machine can take 30 s.
RUN_SECONDS=300

# The Windows name (drive Z:) of an absolute Linux path.
windows_path() { local p="${1//\//\\}"; printf 'Z:%s' "$p"; }

MODE="$1"
shift
if [ "$MODE" = help ]; then
  VERSION="$1" CLI="$2" WORK="$3"
  /usr/bin/rm -rf "$WORK" && /usr/bin/mkdir -p "$WORK"
  status=0
  "$WINE" "$CLI" --help >"$WORK/help.out" 2>"$WORK/help.err" </dev/null || status=$?
  [ "$status" = 0 ] || { echo "FAILED: --help exited with $status" >&2; cat "$WORK/help.err" >&2; exit 1; }
  for want in "Usage: loaderRV2207-KD818-cli" "--port PORT" "Exit codes:" "130  interrupted"; do
    /usr/bin/grep -qF -- "$want" "$WORK/help.out" || { echo "FAILED: --help does not say \"$want\"" >&2; cat "$WORK/help.out" >&2; exit 1; }
  done
  "$WINE" "$CLI" --version >"$WORK/version.out" 2>"$WORK/version.err" </dev/null || status=$?
  [ "$status" = 0 ] || { echo "FAILED: --version exited with $status" >&2; exit 1; }
  got="$(/usr/bin/tr -d '\r' <"$WORK/version.out")"
  [ "$got" = "loaderRV2207-KD818-cli $VERSION" ] || { echo "FAILED: --version printed \"$got\"" >&2; exit 1; }
  echo "--help and --version as expected"
  exit 0
fi

CLI="$1" WORK="$2" SIM="$3" EXIT="$4"
shift 4
[ $# -ge 1 ] || { echo "usage: $0 json|plain|detached CLI WORK_DIR SIM EXIT PORT [PORT...]" >&2; exit 2; }
COMS=() FLAGS=() FAILING=()
for port in "$@"; do
  COMS+=("${port%%/*}")
  if [ "$port" = "${port#*/}" ]; then FLAGS+=(""); else FLAGS+=("${port#*/}"); FAILING+=("${port%%/*}"); fi
done

/usr/bin/rm -rf "$WORK"
/usr/bin/mkdir -p "$WORK/image folder" "$WORK/reports dir"
sim_pids=()
cleanup() {
  for com in "${COMS[@]}"; do /usr/bin/rm -f "$WINEPREFIX/dosdevices/com$com"; done
  for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  for f in "$WORK"/cli.out "$WORK"/cli.err "$WORK"/sim-*.log "$WORK"/record-*.txt; do
    [ -s "$f" ] && { echo "--- $f:" >&2; /usr/bin/tail -n 30 "$f" >&2; }
  done
  exit 1
}

# Two blocks: one whole, one of 1000 bytes the loader pads with 0xFF.
"$PYTHON" - "$WORK/image folder/my image.bin" "$WORK/expected.bin" "$BLOCK_SIZE" <<'EOF'
import sys
path, expected, block = sys.argv[1], sys.argv[2], int(sys.argv[3])
x, data = 12345, bytearray()
for _ in range(block + 1000):
    x = (x * 1664525 + 1013904223) % 2**32
    data.append((x >> 24) % 0xFF)
open(path, "wb").write(data)
open(expected, "wb").write(data + b"\xff" * (2 * block - len(data)))
EOF

ports=()
for i in "${!COMS[@]}"; do
  com="${COMS[$i]}"
  IFS=/ read -r -a flags <<<"${FLAGS[$i]}"
  fifo="$WORK/sim-$com.ready"
  /usr/bin/mkfifo "$fifo"
  "$SIM" --image-out "$WORK/programmed-$com.bin" --record "$WORK/record-$com.txt" --banner-repeat 0.5 \
    --start-timeout 60 --strict-pacing "${flags[@]}" >"$fifo" 2>"$WORK/sim-$com.log" </dev/null &
  sim_pids+=($!)
  # The simulator's first line is its terminal; it prints nothing else.
  read -r device <"$fifo" || true
  /usr/bin/rm -f "$fifo"
  [ -n "${device:-}" ] || fail "sim_instrument did not start on COM$com"
  /usr/bin/ln -sfn "$device" "$WINEPREFIX/dosdevices/com$com"
  ports+=(--port "COM$com")
done

# English: the lines checked below are the command line's own, which follow --lang.
args=("${ports[@]}" --image "$(windows_path "$WORK/image folder/my image.bin")" --wait 120 --lang en
      --report-dir "$(windows_path "$WORK/reports dir")\\")
[ "$MODE" = json ] && args+=(--json)
start=("$CLI")
if [ "$MODE" = detached ]; then
  : "${LOADER_CONSOLE_WATCH:?the detached case needs LOADER_CONSOLE_WATCH (tests/windows/CMakeLists.txt)}"
  start=("$LOADER_CONSOLE_WATCH" "$(windows_path "$WORK/windows.txt")" "$(windows_path "$CLI")")
fi
status=0
(cd "$WORK" && /usr/bin/timeout "$RUN_SECONDS" "$WINE" "${start[@]}" "${args[@]}" >"$WORK/cli.out" 2>"$WORK/cli.err" </dev/null) || status=$?
[ "$status" = "$EXIT" ] || fail "the command line exited with $status, expected $EXIT"
if [ "$MODE" = detached ]; then
  [ -f "$WORK/windows.txt" ] || fail "console_watch wrote no list of windows"
  [ ! -s "$WORK/windows.txt" ] || fail "console windows opened while the command line ran (class, process):"$'\n'"$(/usr/bin/tr -d '\r' <"$WORK/windows.txt")"
fi

for i in "${!COMS[@]}"; do
  com="${COMS[$i]}"
  sim_status=0
  wait "${sim_pids[$i]}" || sim_status=$?
  if [ -z "${FLAGS[$i]}" ]; then
    [ "$sim_status" = 0 ] || fail "sim_instrument on COM$com ended with $sim_status"
    /usr/bin/cmp "$WORK/programmed-$com.bin" "$WORK/expected.bin" || fail "COM$com did not program the image byte for byte"
  else
    [ "$sim_status" != 0 ] || fail "sim_instrument on COM$com ended well, yet it was to fail"
    got=0
    [ -f "$WORK/programmed-$com.bin" ] && got=$(/usr/bin/stat -c %s "$WORK/programmed-$com.bin")
    [ "$got" -lt "$((2 * BLOCK_SIZE))" ] && /usr/bin/cmp -n "$got" "$WORK/programmed-$com.bin" "$WORK/expected.bin" ||
      fail "COM$com programmed $got bytes, not a start of the image"
  fi
done
sim_pids=()

if [ "$MODE" = json ]; then
  "$PYTHON" - "$WORK/cli.out" "${FAILING[*]:-}" "${COMS[@]}" <<'EOF' || fail "the JSON lines are not as expected"
import json, os, sys
failing = sys.argv[2].split()
lines = [l.rstrip("\r\n") for l in open(sys.argv[1], encoding="utf-8")]
events = {}
for n, line in enumerate(lines, 1):
    if not line:
        continue
    e = json.loads(line)
    assert isinstance(e, dict) and isinstance(e.get("event"), str) and isinstance(e.get("port"), str), (n, line)
    events.setdefault(e["port"], []).append(e)
for com in sys.argv[3:]:
    port = "COM" + com
    mine = events.get(port)
    assert mine, "no event names " + port
    names = [e["event"] for e in mine]
    for want in ("bootloader", "start", "erase", "block", "outcome"):
        assert want in names, (port, want, names)
    order = [names.index(w) for w in ("bootloader", "start", "erase", "outcome")]
    assert order == sorted(order), (port, names)
    blocks = [e["block"] for e in mine if e["event"] == "block"]
    outcome = mine[names.index("outcome")]
    if com in failing:
        assert blocks and blocks == list(range(1, len(blocks) + 1)) and len(blocks) <= 2, (port, blocks)
        assert outcome["success"] is False and outcome["erase_started"] is True, outcome
        assert outcome["exit_code"] == 5, outcome
    else:
        assert blocks == [1, 2], (port, blocks)
        assert outcome["success"] is True and outcome["exit_code"] == 0 and outcome["blocks"] == 2, outcome
    report = outcome.get("report")
    assert isinstance(report, str) and report.startswith("Z:\\"), outcome
    path = report[2:].replace("\\", "/")
    assert os.path.isfile(path) and "reports dir" in path, report
    assert json.load(open(path, encoding="utf-8")), report
print("%d JSON lines, %d ports" % (len(lines), len(sys.argv) - 3))
EOF
else
  out="$(/usr/bin/tr -d '\r' <"$WORK/cli.out")"
  for i in "${!COMS[@]}"; do
    com="${COMS[$i]}"
    if [ -z "${FLAGS[$i]}" ]; then line="^COM$com: updated, 2 blocks in "; else line="^COM$com: failed \("; fi
    /usr/bin/grep -qE "$line" <<<"$out" || fail "no line \"$line\" for COM$com"
  done
  updated=$((${#COMS[@]} - ${#FAILING[@]}))
  want="${#COMS[@]} ports: $updated updated, ${#FAILING[@]} failed, 0 without an update"
  /usr/bin/grep -qxF "$want" <<<"$out" || fail "no summary \"$want\""
fi
reports=("$WORK/reports dir"/*.json)
[ "${#reports[@]}" = "${#COMS[@]}" ] && [ -f "${reports[0]}" ] || fail "expected ${#COMS[@]} reports in $WORK/reports dir"
echo "the command line ran on ${#COMS[@]} instrument(s) and exited with $status, as expected"
