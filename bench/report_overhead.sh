#!/usr/bin/env bash
# Usage: bench/report_overhead.sh CORPUS [BUILD_DIR]
# The cost of the report stream (-report), two ways:
#  1. runs over fresh scratch copies of the PNG and JPEG files below CORPUS,
#     ROUNDS times each (default 7) with and without -report, alternating;
#     the fastest run of each kind is kept (other programs' load only ever
#     adds time), and their ratio printed. On a shared machine this ratio
#     moves by a few per cent from run to run either way;
#  2. the work -report adds to one file alone (report_line_bench: clock
#     reads, formatting, the locked write into a drained pipe, over 200,000
#     lines), times the corpus's files, over the corpus's fastest run: the
#     report's share of a run, steady under any load. It needs the benchmark
#     programs (configure BUILD_DIR with -DTOLVAR_BENCH=ON and build the
#     report_line_bench target).
# The report must cost under 1% of a run's time. OPTIONS (default
# "-l -png-s1") go to every run over the corpus.
set -euo pipefail
corpus=${1:?usage: bench/report_overhead.sh CORPUS [BUILD_DIR]}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${2:-$root/build}
engine=$build/core
rounds=${ROUNDS:-7}
line_bench=$build/bench/report_line_bench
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

# Nanoseconds of one run of the engine over a fresh copy of the corpus,
# with the further options given.
time_run() {
  local start end
  rm -rf "$scratch/work"
  cp -r "$scratch/source" "$scratch/work"
  start=$(date +%s%N)
  "$engine" -run "${options[@]}" "$@" "$scratch/work" >"$scratch/report.jsonl" 2>/dev/null || true
  end=$(date +%s%N)
  echo $((end - start))
}
min() { [ "$1" -lt "$2" ] && echo "$1" || echo "$2"; }

best_plain=999999999999999 best_reported=999999999999999
for ((i = 0; i < rounds; i++)); do
  best_plain=$(min "$best_plain" "$(time_run)")
  best_reported=$(min "$best_reported" "$(time_run -report)")
done
lines=$(wc -l <"$scratch/report.jsonl")
awk -v files="$count" -v rounds="$rounds" -v p="$best_plain" -v r="$best_reported" -v lines="$lines" 'BEGIN {
  printf "corpus: %d files (%d report lines a run), fastest of %d runs: %.3f s without -report, %.3f s with it\n",
         files, lines, rounds, p / 1e9, r / 1e9
  printf "ratio with/without: %.4f (%+.2f%%)\n", r / p, 100 * (r - p) / p
}'
if [ -x "$line_bench" ]; then
  per_line=$("$line_bench" | awk '{ print $1 }')
  awk -v ns="$per_line" -v lines="$lines" -v p="$best_plain" 'BEGIN {
    printf "one report line: %d ns; %d lines over the fastest run: %.4f%% of its time\n", ns, lines,
           100 * ns * lines / p
  }'
else
  echo "for the cost of one line: configure $build with -DTOLVAR_BENCH=ON and build report_line_bench" >&2
fi
