#!/usr/bin/env bash
# Every size and speed comparison with the peer tools in one go, printed as
# one table of ratios against the goals, so that a change to a compressor or
# a search can be judged by rerunning one command.
#
# Usage: bench/compare.sh [BUILD_DIR]
#   BUILD_DIR is configured with -DTOLVAR_BENCH=ON (default: build-bench).
# Environment:
#   PNG_CORPUS   PNG folder (default: the gathered PNGs of
#                scripts/fetch_test_images.sh, in TOLVAR_GATHERED or build/gathered)
#   JPEG_CORPUS  JPEG folder (default: the gathered JPEGs)
#   FAST=1       leaves out optipng -o7 (hours on wallpapers)
#   DEFLATE_OPTIONS  more options of deflate_bench, for example
#                "--zopfli-cache FILE --cached-only": libzopfli takes hours on
#                the whole corpus, and its results do not change between runs
# Each part's own report is kept in the work folder printed at the start;
# the summary at the end holds one line per goal.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-bench}
gathered=${TOLVAR_GATHERED:-$root/build/gathered}
[ -d "$gathered/png" ] || bash "$root/scripts/fetch_test_images.sh" "$gathered" >/dev/null
png_corpus=${PNG_CORPUS:-$gathered/png}
jpeg_corpus=${JPEG_CORPUS:-$gathered/jpg}
[ -x /usr/bin/jpegtran ] && [ -x /usr/bin/jpegoptim ] && [ -x /usr/bin/bc ] ||
  apt-get install -y -qq --no-install-recommends libjpeg-turbo-progs jpegoptim bc >/dev/null
cmake -S "$root" -B "$build" -DTOLVAR_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target core deflate_bench image_services_bench >/dev/null
core=$build/core
reports=$(mktemp -d /tmp/tolvar-compare-XXXXXX)
echo "reports in $reports"

# A part that fails leaves its lines of the summary empty; the others run.
# 1. Lossless PNG levels against optipng and zopflipng.
FAST=${FAST:-} bash "$root/bench/png_levels.sh" "$png_corpus" "$core" | tee "$reports/png_levels.txt" || true
# 2. The optimal DEFLATE compressor against libzopfli at equal iterations.
# shellcheck disable=SC2086
"$build/bench/deflate_bench" "$png_corpus" --iterations 15 --threads 2 ${DEFLATE_OPTIONS:-} | tee "$reports/deflate.txt" || true
# 3. Lossless JPEG against jpegtran.
GATHERED=$jpeg_corpus bash "$root/bench/jpeg_bench.sh" "$core" | tee "$reports/jpeg.txt" || true
# 4. Lossy palette against pngquant at equal SSIM.
bash "$root/bench/quantize_bench.sh" "$png_corpus" "$build" | tee "$reports/quantize.txt" || true

# The PNG table's columns, counted from the end of a row (tool names hold
# spaces): wall/zopflipng, bytes/zopflipng, cpu/optipng-o2,
# bytes/optipng-o2, wall, cpu.
cpu_of() { grep -E "^$1 " "$reports/png_levels.txt" | awk '{ print $(NF - 5) }'; }
column_of() { grep -E "^$1 " "$reports/png_levels.txt" | awk -v c="$2" '{ print $(NF - c) }'; }
verdict() {
  if [ -z "$1" ]; then echo "not measured"; elif [ "$(echo "$1 <= $2" | bc -l)" = 1 ]; then echo ok; else echo MISSED; fi
}

echo
echo "== summary (ratios; goal; verdict)"
row() { printf '%-58s %8s  <= %-6s %s\n' "$1" "$2" "$3" "$(verdict "$2" "$3")"; }
s4_bytes=$(column_of "core -png-s4" 1)
s3_bytes=$(column_of "core -png-s3" 1)
zopfli_cpu=$(cpu_of zopflipng)
if [ -n "$zopfli_cpu" ]; then
  row "png -s4 bytes / zopflipng bytes" "$s4_bytes" 0.985
  row "png -s4 cpu / zopflipng cpu" "$(echo "scale=4; $(cpu_of "core -png-s4") / $zopfli_cpu" | bc)" 0.35
  row "png -s3 bytes / zopflipng bytes" "$s3_bytes" 0.995
  row "png -s3 cpu / zopflipng cpu" "$(echo "scale=4; $(cpu_of "core -png-s3") / $zopfli_cpu" | bc)" 0.10
fi
row "png -s1 bytes / optipng -o2 bytes" "$(column_of "core -png-s1" 3)" 1.0
row "png -s1 cpu / optipng -o2 cpu" "$(column_of "core -png-s1" 2)" 0.25
previous=0
for level in 0 1 2 3 4; do
  cpu=$(cpu_of "core -png-s$level")
  [ "$level" = 0 ] || [ -z "$cpu" ] ||
    row "png cpu -s$((level - 1)) / cpu -s$level" "$(echo "scale=4; $previous / $cpu" | bc)" 1.0
  previous=$cpu
done
row "optimal deflate bytes / libzopfli bytes" \
  "$(sed -n 's/^ours\/zopfli: size \([0-9.]*\).*/\1/p' "$reports/deflate.txt")" 0.99
row "optimal deflate cpu / libzopfli cpu" \
  "$(sed -n 's/^ours\/zopfli: size [0-9.]*  cpu \([0-9.]*\).*/\1/p' "$reports/deflate.txt")" 0.10
row "jpg -s3 bytes / jpegtran -optimize -progressive bytes" \
  "$(sed -n 's/^s3 bytes \/ jpegtran progressive bytes: *\([0-9.]*\).*/\1/p' "$reports/jpeg.txt")" 0.985
row "lossy palette bytes / pngquant bytes at equal SSIM" \
  "$(sed -n 's/^at equal SSIM.*bytes engine\/pngquant = \([0-9.]*\).*/\1/p' "$reports/quantize.txt")" 1.0
row "automatic mode bytes / pngquant bytes at equal SSIM" \
  "$(sed -n 's/^automatic at equal SSIM.*bytes engine\/pngquant = \([0-9.]*\).*/\1/p' "$reports/quantize.txt")" 1.0
