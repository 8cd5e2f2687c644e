#!/usr/bin/env bash
# Project loading: times `quillet check FOLDER --json --load-only` on generated projects of every kind beside the
# floor (bench/load_floor: the same locale files handed to the underlying parsers alone), one
# process each, best wall time of three runs, with the peak RSS of that run. Writes one JSON object
# per project to OUT_DIR/load.jsonl for bench/report.mjs.
#
#   bench/load.sh BUILD_DIR OUT_DIR
#
# JSON projects also time the JavaScript peer (bench/json_parse_peer.mjs: read and JSON.parse every
# locale file in Node). QUILLET_BASELINE_BIN names an earlier `quillet` binary to time in the same
# loop, for before-and-after figures from one run.
#
# Sizes: QUILLET_BENCH_LOCALES (default 50) × QUILLET_BENCH_KEYS (default 20000); the String
# Catalog, one file holding every locale, gets a quarter of the keys (at full size it would reach
# the largest file the loader reads). A quick run: QUILLET_BENCH_LOCALES=5 QUILLET_BENCH_KEYS=2000.
# Projects are generated once into BUILD_DIR/bench-projects/ and reused.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: bench/load.sh BUILD_DIR OUT_DIR}
out=${2:?usage: bench/load.sh BUILD_DIR OUT_DIR}
locales=${QUILLET_BENCH_LOCALES:-50}
keys=${QUILLET_BENCH_KEYS:-20000}
quillet=$build/host/quillet
floor=$build/bench/load_floor
projects=$build/bench-projects
mkdir -p "$out" "$projects"
results=$out/load.jsonl
: >"$results"

for tool in "$quillet" "$floor"; do
  if [ ! -x "$tool" ]; then
    echo "[bench] load: $tool is missing; skipped" >&2
    exit 0
  fi
done
if [ ! -x /usr/bin/time ]; then
  echo "[bench] load: /usr/bin/time is missing (package \"time\"); skipped" >&2
  exit 0
fi

# Runs a command three times; prints "BEST_MS PEAK_RSS_KB STATUS" of the fastest run.
measure() {
  local best='' rss='' status=0 t0 t1 ms s
  for _ in 1 2 3; do
    t0=$(date +%s%N)
    s=0
    /usr/bin/time -f %M -o "$out/load-rss.txt" "$@" >/dev/null 2>"$out/load-stderr.txt" || s=$?
    t1=$(date +%s%N)
    ms=$(((t1 - t0) / 1000000))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then
      best=$ms
      rss=$(tail -n 1 "$out/load-rss.txt")
      status=$s
    fi
  done
  echo "$best $rss $status"
}

json_string() { node -e 'process.stdout.write(JSON.stringify(process.argv[1]))' "$1"; }

for kind in arb i18next android apple xcstrings; do
  k=$keys
  [ "$kind" = xcstrings ] && k=$((keys / 4 > 0 ? keys / 4 : 1))
  dir=$projects/$kind-${locales}x$k
  [ -d "$dir" ] || node "$root/bench/gen-project.mjs" "$kind" "$dir" --locales "$locales" --keys "$k"

  # The floor also says how many locale files and bytes the project holds.
  facts=$("$floor" "$dir") || true
  read -r floor_ms floor_rss floor_status <<<"$(measure "$floor" "$dir")"
  echo "[bench] load $kind: floor ${floor_ms} ms" >&2
  read -r check_ms check_rss check_status <<<"$(measure "$quillet" check "$dir" --json --load-only)"
  node_ms=0 node_rss=0 node_status=0
  case $kind in
    arb | i18next | xcstrings)
      read -r node_ms node_rss node_status <<<"$(measure node "$root/bench/json_parse_peer.mjs" "$dir")"
      echo "[bench] load $kind: Node JSON.parse ${node_ms} ms" >&2
      ;;
  esac
  base_ms=0 base_rss=0
  if [ -n "${QUILLET_BASELINE_BIN:-}" ]; then
    read -r base_ms base_rss _ <<<"$(measure "$QUILLET_BASELINE_BIN" check "$dir" --json --load-only)"
    echo "[bench] load $kind: baseline check ${base_ms} ms" >&2
  fi
  # Exit status 1 only says that the check found issues; anything above is a failure.
  error=''
  if [ "$check_status" -gt 1 ]; then
    error=$(head -n 1 "$out/load-stderr.txt")
    echo "[bench] load $kind: quillet check failed (exit $check_status): $error" >&2
  else
    echo "[bench] load $kind: check ${check_ms} ms" >&2
  fi
  printf '{"kind":"%s","locales":%d,"keys":%d,"project":%s,"floorMs":%d,"floorRssKb":%d,"floorStatus":%d,"checkMs":%d,"checkRssKb":%d,"checkStatus":%d,"checkError":%s,"nodeMs":%d,"nodeRssKb":%d,"nodeStatus":%d,"baselineMs":%d,"baselineRssKb":%d}\n' \
    "$kind" "$locales" "$k" "${facts:-null}" "$floor_ms" "$floor_rss" "$floor_status" "$check_ms" "$check_rss" \
    "$check_status" "$(json_string "$error")" "$node_ms" "$node_rss" "$node_status" "$base_ms" "$base_rss" >>"$results"
done
rm -f "$out/load-rss.txt" "$out/load-stderr.txt"
