#!/usr/bin/env bash
# The catalog check beside translate-toolkit's pofilter on the same translations: a generated ARB
# project (QUILLET_BENCH_LOCALES × QUILLET_BENCH_KEYS, default 50 × 20,000) is checked by
# bench/check_timing (full pass, then the recheck after one edited cell), and its translations,
# written as PO files by bench/arb-to-po.mjs, by pofilter with its comparable checks; then
# bench/stamps_timing on the same project. Writes OUT_DIR/check.json and OUT_DIR/stamps.json for
# bench/report.mjs.
#
#   bench/check.sh BUILD_DIR OUT_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: bench/check.sh BUILD_DIR OUT_DIR}
out=${2:?usage: bench/check.sh BUILD_DIR OUT_DIR}
locales=${QUILLET_BENCH_LOCALES:-50}
keys=${QUILLET_BENCH_KEYS:-20000}
timing=$build/bench/check_timing
projects=$build/bench-projects
mkdir -p "$out" "$projects"
if [ ! -x "$timing" ]; then
  echo "[bench] check: $timing is missing; skipped" >&2
  exit 0
fi
dir=$projects/arb-${locales}x$keys
[ -d "$dir" ] || node "$root/bench/gen-project.mjs" arb "$dir" --locales "$locales" --keys "$keys"

echo "[bench] check: catalog check" >&2
quillet_json=$("$timing" "$dir")

pofilter_ms=null
pofilter_cpu_ms=null
po_units=null
if command -v pofilter >/dev/null; then
  podir=$projects/arb-${locales}x$keys-po
  rm -rf "$podir" "$out/pofilter-out"
  po_units=$(node "$root/bench/arb-to-po.mjs" "$dir" "$podir" | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).units))')
  echo "[bench] check: pofilter over $po_units units" >&2
  t0=$(date +%s%N)
  /usr/bin/time -f '%U %S' -o "$out/pofilter-cpu.txt" pofilter --progress=none -t printf -t variables -t doublespacing \
    -t endpunc -t startwhitespace -t endwhitespace -t untranslated -i "$podir" -o "$out/pofilter-out" >/dev/null 2>&1
  t1=$(date +%s%N)
  pofilter_ms=$(((t1 - t0) / 1000000))
  pofilter_cpu_ms=$(awk '{printf "%d", ($1 + $2) * 1000}' "$out/pofilter-cpu.txt")
  rm -f "$out/pofilter-cpu.txt"
  rm -rf "$out/pofilter-out"
else
  echo "[bench] check: pofilter is missing (package \"translate-toolkit\"); its figure is left out" >&2
fi
# Source stamps on the same project, every cell stamped: verdicts beside the full check, the stamps
# file written and read back beside simdjson.
if [ -x "$build/bench/stamps_timing" ]; then
  echo "[bench] check: source stamps" >&2
  "$build/bench/stamps_timing" "$dir" >"$out/stamps.json"
  cat "$out/stamps.json" >&2
fi
printf '{"quillet":%s,"pofilterMs":%s,"pofilterCpuMs":%s,"poUnits":%s}\n' "$quillet_json" "$pofilter_ms" "$pofilter_cpu_ms" \
  "$po_units" >"$out/check.json"
cat "$out/check.json" >&2
