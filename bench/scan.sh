#!/usr/bin/env bash
# Usage scan: `quillet scan DIR --json` on generated 2,000-file source trees (TSX, Dart, Swift,
# about 8 MB and 50,000 key references each) beside i18next-parser 9.4 on the TSX tree, one process
# each, best wall time of three runs with the peak RSS of that run; then bench/scan_timing for the
# cold and warm scan inside one process and the growth of the peak RSS over the cold scan, and
# bench/walk_floor, the bare listing and lstat of the same tree on one thread (a warm scan's floor). With
# QUILLET_BASELINE_BIN (an earlier build's host/quillet, its bench/scan_timing beside it) the earlier
# build is measured the same way in the same run. Writes one JSON object per tree to
# OUT_DIR/scan.jsonl for bench/report.mjs.
#
#   bench/scan.sh BUILD_DIR OUT_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: bench/scan.sh BUILD_DIR OUT_DIR}
out=${2:?usage: bench/scan.sh BUILD_DIR OUT_DIR}
files=${QUILLET_BENCH_SOURCE_FILES:-2000}
quillet=$build/host/quillet
timing=$build/bench/scan_timing
trees=$build/bench-sources
mkdir -p "$out" "$trees"
results=$out/scan.jsonl
: >"$results"
for tool in "$quillet" "$timing"; do
  if [ ! -x "$tool" ]; then
    echo "[bench] scan: $tool is missing; skipped" >&2
    exit 0
  fi
done

measure() {
  local best='' rss='' t0 t1 ms
  for _ in 1 2 3; do
    t0=$(date +%s%N)
    /usr/bin/time -f %M -o "$out/scan-rss.txt" "$@" >/dev/null 2>"$out/scan-stderr.txt" || true
    t1=$(date +%s%N)
    ms=$(((t1 - t0) / 1000000))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then
      best=$ms
      rss=$(tail -n 1 "$out/scan-rss.txt")
    fi
  done
  echo "$best $rss"
}

for kind in tsx dart swift; do
  dir=$trees/$kind-$files
  [ -d "$dir" ] || node "$root/bench/gen-sources.mjs" "$kind" "$dir" --files "$files"
  read -r scan_ms scan_rss <<<"$(measure "$quillet" scan "$dir" --json)"
  echo "[bench] scan $kind: quillet scan ${scan_ms} ms" >&2
  peer_ms=0 peer_rss=0
  if [ "$kind" = tsx ] && [ -d "$root/tests/oracles/node_modules/i18next-parser" ]; then
    read -r peer_ms peer_rss <<<"$(measure node "$root/bench/i18next_parser.mjs" "$dir/src")"
    echo "[bench] scan $kind: i18next-parser ${peer_ms} ms" >&2
  fi
  inproc=$("$timing" "$dir")
  floor=null
  [ -x "$build/bench/walk_floor" ] && floor=$("$build/bench/walk_floor" "$dir")
  before=null
  if [ -n "${QUILLET_BASELINE_BIN:-}" ] && [ -x "$QUILLET_BASELINE_BIN" ]; then
    base_timing=$(dirname "$(dirname "$QUILLET_BASELINE_BIN")")/bench/scan_timing
    read -r base_ms base_rss <<<"$(measure "$QUILLET_BASELINE_BIN" scan "$dir" --json)"
    echo "[bench] scan $kind: quillet scan before ${base_ms} ms" >&2
    base_inproc=null
    [ -x "$base_timing" ] && base_inproc=$("$base_timing" "$dir")
    before=$(printf '{"scanMs":%d,"scanRssKb":%d,"inProcess":%s}' "$base_ms" "$base_rss" "$base_inproc")
  fi
  printf '{"kind":"%s","files":%d,"scanMs":%d,"scanRssKb":%d,"peerMs":%d,"peerRssKb":%d,"inProcess":%s,"walkFloor":%s,"before":%s}\n' \
    "$kind" "$files" "$scan_ms" "$scan_rss" "$peer_ms" "$peer_rss" "$inproc" "$floor" "$before" >>"$results"
done
rm -f "$out/scan-rss.txt" "$out/scan-stderr.txt"
