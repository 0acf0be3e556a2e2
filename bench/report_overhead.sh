#!/usr/bin/env bash
# Usage: bench/report_overhead.sh CORPUS [BUILD_DIR]
# The cost of the report stream: runs the engine over fresh scratch copies
# of the PNG and JPEG files below CORPUS, ROUNDS times (default 5) with and
# without -report (alternating, so that both see the same machine), and
# prints the total times and their ratio. The report must cost under 1% of
# a run's time. OPTIONS (default "-l -png-s1") go to every run.
set -euo pipefail
corpus=${1:?usage: bench/report_overhead.sh CORPUS [BUILD_DIR]}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${2:-$root/build}
engine=$build/core
rounds=${ROUNDS:-5}
read -r -a options <<<"${OPTIONS:--l -png-s1}"
[ -x "$engine" ] || { echo "no engine at $engine (build the core target)" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/source"
find "$corpus" -type f \( -iname '*.png' -o -iname '*.jpg' -o -iname '*.jpeg' \) -print0 |
  while IFS= read -r -d '' f; do
    cp -- "$f" "$scratch/source/$(printf '%s' "$f" | md5sum | cut -c1-12)-$(basename "$f")"
  done
count=$(find "$scratch/source" -type f | wc -l)
[ "$count" -gt 0 ] || { echo "no PNG or JPEG files below $corpus" >&2; exit 1; }

# Nanoseconds one run takes over a fresh copy.
time_run() {
  rm -rf "$scratch/work"
  cp -r "$scratch/source" "$scratch/work"
  local start end
  start=$(date +%s%N)
  "$engine" -run "${options[@]}" "$@" "$scratch/work" >"$scratch/report.jsonl" || true
  end=$(date +%s%N)
  echo $((end - start))
}

plain=0
reported=0
for ((i = 0; i < rounds; i++)); do
  plain=$((plain + $(time_run)))
  reported=$((reported + $(time_run -report)))
done
lines=$(wc -l <"$scratch/report.jsonl")
awk -v files="$count" -v rounds="$rounds" -v plain="$plain" -v reported="$reported" -v lines="$lines" 'BEGIN {
  printf "%d files, %d rounds: %.3f s without -report, %.3f s with it (%d report lines a run)\n",
         files, rounds, plain / 1e9, reported / 1e9, lines
  printf "ratio with/without: %.4f (%+.2f%% of the run time, %.3f ms a file)\n",
         reported / plain, 100 * (reported - plain) / plain, (reported - plain) / 1e6 / (rounds * files)
}'
