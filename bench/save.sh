#!/usr/bin/env bash
# One edited cell to a committed file: for each format, a generated project (two locales) whose
# edited locale file is about 1 MB and about 20 MB; bench/save_timing loads it, edits one value of
# the base locale and saves it through the real pipeline several times, and reports the best time
# of each stage beside the floor of writing and renaming the same bytes. Writes OUT_DIR/save.jsonl.
#
#   bench/save.sh BUILD_DIR OUT_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: bench/save.sh BUILD_DIR OUT_DIR}
out=${2:?usage: bench/save.sh BUILD_DIR OUT_DIR}
timing=$build/bench/save_timing
session=$build/bench/session_save
projects=$build/bench-projects
mkdir -p "$out" "$projects"
results=$out/save.jsonl
: >"$results"
if [ ! -x "$timing" ]; then
  echo "[bench] save: $timing is missing; skipped" >&2
  exit 0
fi

# Keys per size class, chosen so that the edited file is near 1 MB (the namespaced, modular and
# catalog kinds spread a locale over several files, or hold every locale in one).
keys_for() {  # kind, size (1 or 20)
  local base
  case "$1" in
    arb | apple) base=8000 ;;
    i18next) base=40000 ;;
    android) base=20000 ;;
    xcstrings) base=3000 ;;
  esac
  echo $((base * $2))
}

for kind in arb i18next android apple xcstrings; do
  for size in 1 20; do
    k=$(keys_for "$kind" "$size")
    dir=$projects/save-$kind-2x$k
    [ -d "$dir" ] || node "$root/bench/gen-project.mjs" "$kind" "$dir" --locales 2 --keys "$k" >/dev/null
    if line=$("$timing" "$dir" 5); then
      echo "[bench] save $kind ($size MB class): $line" >&2
      sline=null
      if [ -x "$session" ] && sline=$("$session" "$dir" 5); then
        echo "[bench] save through the session $kind ($size MB class): $sline" >&2
      else
        sline=null
      fi
      printf '{"kind":"%s","sizeClass":%d,"keys":%d,"result":%s,"session":%s}\n' "$kind" "$size" "$k" "$line" "$sline" >>"$results"
    else
      echo "[bench] save $kind ($size MB class) failed" >&2
      printf '{"kind":"%s","sizeClass":%d,"keys":%d,"result":null}\n' "$kind" "$size" "$k" >>"$results"
    fi
  done
done
