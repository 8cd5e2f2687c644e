#!/usr/bin/env bash
# Start of a headless command: `quillet check EMPTY_FOLDER --json` beside bench/engine_floor (a
# program linking the same engine libraries that exits at once), alternated in one loop, best wall
# time of 20 runs each. QUILLET_BASELINE_BIN names an earlier `quillet` to time in the same loop.
# Writes OUT_DIR/cli-start.json for bench/report.mjs.
#
#   bench/cli_start.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=${1:?usage: bench/cli_start.sh BUILD_DIR OUT_DIR}
out=${2:?usage: bench/cli_start.sh BUILD_DIR OUT_DIR}
quillet=$build/host/quillet
floor=$build/bench/engine_floor
for tool in "$quillet" "$floor"; do
  if [ ! -x "$tool" ]; then
    echo "[bench] cli start: $tool is missing; skipped" >&2
    exit 0
  fi
done
empty=$(mktemp -d)
trap 'rmdir "$empty"' EXIT
wall_us() { # command... → wall time of one run in microseconds
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000))
}
baseline=${QUILLET_BASELINE_BIN:-}
q='' f='' z=''
for _ in $(seq 20); do
  a=$(wall_us "$quillet" check "$empty" --json)
  b=$(wall_us "$floor")
  if [ -z "$q" ] || [ "$a" -lt "$q" ]; then q=$a; fi
  if [ -z "$f" ] || [ "$b" -lt "$f" ]; then f=$b; fi
  if [ -n "$baseline" ]; then
    c=$(wall_us "$baseline" check "$empty" --json)
    if [ -z "$z" ] || [ "$c" -lt "$z" ]; then z=$c; fi
  fi
done
libraries() { LD_TRACE_LOADED_OBJECTS=1 "$1" 2>/dev/null | grep -c '=>' || true; }
libs=$(libraries "$quillet")
zlibs=0
[ -n "$baseline" ] && zlibs=$(libraries "$baseline")
echo "[bench] cli start: check ${q} µs, floor ${f} µs, ${libs} shared libraries; before ${z:-0} µs" >&2
printf '{"checkUs":%d,"floorUs":%d,"libraries":%d,"baselineUs":%d,"baselineLibraries":%d}\n' \
  "$q" "$f" "$libs" "${z:-0}" "$zlibs" >"$out/cli-start.json"
