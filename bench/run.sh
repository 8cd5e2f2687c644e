#!/usr/bin/env bash
# Runs every benchmark of a Release build and the Node peers on the same inputs, prints the ratios
# and records them in docs/benchmarks.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: bench/run.sh BUILD_DIR}
out=$build/bench-results
mkdir -p "$out"
# The ICU benchmark's corpus, wherever the command is run from.
export QUILLET_ICU_BENCH_MESSAGES=$root/tests/fixtures/icu/bench-messages.txt
# QUILLET_BASELINE_BUILD: the Release build of an earlier revision, measured in the same run for
# before-and-after figures.
baseline=${QUILLET_BASELINE_BUILD:-}
rm -rf "$out/baseline"
if [ -n "$baseline" ]; then
  export QUILLET_BASELINE_BIN=$baseline/host/quillet
  mkdir -p "$out/baseline"
fi
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  echo "[bench] $name" >&2
  "$b" --benchmark_min_time=2 --benchmark_format=json --benchmark_out="$out/$name.json" --benchmark_out_format=json >/dev/null
  if [ -n "$baseline" ] && [ -x "$baseline/bench/$name" ]; then
    echo "[bench] $name (before)" >&2
    "$baseline/bench/$name" --benchmark_min_time=2 --benchmark_format=json --benchmark_out="$out/baseline/$name.json" \
      --benchmark_out_format=json >/dev/null
  fi
done
if [ -f "$root/bench/icu_formatjs.mjs" ]; then
  echo "[bench] formatjs (Node)" >&2
  node "$root/bench/icu_formatjs.mjs" > "$out/icu_formatjs.txt"
fi
echo "[bench] headless start" >&2
"$root/bench/cli_start.sh" "$build" "$out"
echo "[bench] project loading" >&2
"$root/bench/load.sh" "$build" "$out"
echo "[bench] usage scan" >&2
"$root/bench/scan.sh" "$build" "$out"
echo "[bench] catalog check beside pofilter" >&2
"$root/bench/check.sh" "$build" "$out"
echo "[bench] one-cell save" >&2
"$root/bench/save.sh" "$build" "$out"
if [ -x "$build/host/quillet" ]; then
  echo "[bench] start-up and memory of the application" >&2
  QUILLET_BIN="$build/host/quillet" QUILLET_UI_DIR="$build/host/ui" QUILLET_WEBKIT_FLOOR="$build/bench/webkit_floor" node "$root/bench/startup.mjs" "$out" >/dev/null
  # The editor types into the project and saves: it gets a copy of the generated one.
  echo "[bench] the editor on a large project" >&2
  locales=${QUILLET_BENCH_LOCALES:-50}
  keys=${QUILLET_BENCH_KEYS:-20000}
  generated=$build/bench-projects/arb-${locales}x$keys
  [ -d "$generated" ] || node "$root/bench/gen-project.mjs" arb "$generated" --locales "$locales" --keys "$keys"
  rm -rf "$generated-editor"
  cp -r "$generated" "$generated-editor"
  QUILLET_BIN="$build/host/quillet" QUILLET_WEBKIT_FLOOR="$build/bench/webkit_floor" node "$root/bench/editor.mjs" "$out" "$generated-editor" >/dev/null
fi
node "$root/bench/report.mjs" "$out" "$root/docs/benchmarks.md"
