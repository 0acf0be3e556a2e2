#!/usr/bin/env bash
# Lossy palette quantization against pngquant on the RGBA and true-colour
# PNGs of the gathered corpus: the engine at quality 90, pngquant at the
# quality whose mean SSIM comes closest to (at or above) the engine's, and
# pngquant at its default speed for time. SSIM is taken over RGBA with the
# colour premultiplied by alpha (bench/ssim.py). One run, sizes and times as
# ratios.
# Usage: bench/quantize_bench.sh [CORPUS_DIR] [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/gathered.sh"
corpus=${1:-$(gathered_folder "$root" png)}
build=${2:-$root/build-bench}
[ -x /usr/bin/pngquant ] && /usr/bin/python3 -c 'import skimage' 2>/dev/null ||
  apt-get install -y -qq --no-install-recommends pngquant python3-skimage >/dev/null
cmake -S "$root" -B "$build" -DTOLVAR_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target image_services_bench core >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/ours" "$work/auto"
# True-colour (2) and RGBA (6) files only: byte 25 of a PNG is its colour type.
names=()
for f in "$corpus"/*.png; do
  type=$(od -An -tu1 -j25 -N1 "$f" | tr -d ' ')
  if [ "$type" = 2 ] || [ "$type" = 6 ]; then cp "$f" "$work/in/"; names+=("$(basename "$f")"); fi
done
ours_s=$("$build/bench/image_services_bench" quantize 90 "$work/ours" "$work/in"/*.png)
ours_bytes=$(cat "$work/ours"/*.png | wc -c)
ours_ssim=$(/usr/bin/python3 "$root/bench/ssim.py" "$work/in" "$work/ours" "${names[@]}")
# The engine's default run (automatic mode, metadata stripped) on the same
# files: the mode it picks for each, and its whole encoding.
cp "$work/in"/*.png "$work/auto/"
t0=$(date +%s.%N)
"$build/core" -run -quiet -strip "$work/auto" || true
t1=$(date +%s.%N)
auto_s=$(echo "$t1 - $t0" | bc)
auto_bytes=$(cat "$work/auto"/*.png | wc -c)
auto_ssim=$(/usr/bin/python3 "$root/bench/ssim.py" "$work/in" "$work/auto" "${names[@]}")
echo "${#names[@]} files, $(cat "$work/in"/*.png | wc -c) bytes"
printf '%-24s %10s %8s %8s\n' tool bytes ssim seconds
printf '%-24s %10d %8s %8.2f\n' "engine q90" "$ours_bytes" "$ours_ssim" "$ours_s"
printf '%-24s %10d %8s %8.2f\n' "engine automatic" "$auto_bytes" "$auto_ssim" "$auto_s"
best=""
best_auto=""
for q in 60 70 80 85 90 95 98 100; do
  rm -rf "$work/pq"; mkdir "$work/pq"
  t0=$(date +%s.%N)
  for n in "${names[@]}"; do
    pngquant --quality="0-$q" --output "$work/pq/$n" --force "$work/in/$n" 2>/dev/null || cp "$work/in/$n" "$work/pq/$n"
  done
  t1=$(date +%s.%N)
  ssim=$(/usr/bin/python3 "$root/bench/ssim.py" "$work/in" "$work/pq" "${names[@]}")
  bytes=$(cat "$work/pq"/*.png | wc -c)
  printf '%-24s %10d %8s %8.2f\n' "pngquant --quality=0-$q" "$bytes" "$ssim" "$(echo "$t1 - $t0" | bc)"
  if [ -z "$best" ] && [ "$(echo "$ssim >= $ours_ssim" | bc -l)" = 1 ]; then
    best="$q $bytes $(echo "$t1 - $t0" | bc)"
  fi
  if [ -z "$best_auto" ] && [ "$(echo "$ssim >= $auto_ssim" | bc -l)" = 1 ]; then
    best_auto="$q $bytes $(echo "$t1 - $t0" | bc)"
  fi
done
if [ -n "$best" ]; then
  read -r q bytes secs <<<"$best"
  printf 'at equal SSIM (pngquant 0-%s): bytes engine/pngquant = %.4f, time engine/pngquant = %.3f\n' \
    "$q" "$(echo "$ours_bytes / $bytes" | bc -l)" "$(echo "$ours_s / $secs" | bc -l)"
fi
if [ -n "$best_auto" ]; then
  read -r q bytes secs <<<"$best_auto"
  printf 'automatic at equal SSIM (pngquant 0-%s): bytes engine/pngquant = %.4f, time engine/pngquant = %.3f\n' \
    "$q" "$(echo "$auto_bytes / $bytes" | bc -l)" "$(echo "$auto_s / $secs" | bc -l)"
fi
