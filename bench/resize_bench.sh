#!/usr/bin/env bash
# Lanczos-3 downscaling time of the engine's resampler against vips and
# ImageMagick on the gathered wallpapers, to a quarter of their size, as
# ratios in one run. Every tool starts from decoded pixels: the peers read
# their own raw formats (.v, .pam) prepared beforehand, the engine's time is
# the resampler alone (so the peers' figures include their start-up).
# Usage: bench/resize_bench.sh [CORPUS_DIR] [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/gathered.sh"
corpus=${1:-$(gathered_folder "$root" png)}
build=${2:-$root/build-bench}
[ -x /usr/bin/vips ] && [ -x /usr/bin/convert-im6.q16 ] ||
  apt-get install -y -qq --no-install-recommends libvips-tools imagemagick >/dev/null
cmake -S "$root" -B "$build" -DTOLVAR_BENCH=ON -DTOLVAR_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target image_services_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=("$corpus"/wall_*.png)
for f in "${files[@]}"; do
  n=$(basename "$f" .png)
  vips copy "$f" "$work/$n.v"
  convert-im6.q16 "$f" "$work/$n.pam"
done
ours=$("$build/bench/image_services_bench" resize 0.25 "${files[@]}")
t0=$(date +%s.%N)
for f in "$work"/*.v; do vips resize "$f" "$work/out.v" 0.25 --kernel lanczos3; done
t1=$(date +%s.%N)
for f in "$work"/*.pam; do convert-im6.q16 "$f" -filter Lanczos -resize 25% "$work/out.pam"; done
t2=$(date +%s.%N)
vips_s=$(echo "$t1 - $t0" | bc)
magick_s=$(echo "$t2 - $t1" | bc)
echo "${#files[@]} wallpapers to 1/4 size"
printf '%-12s %8.3f s\n' engine "$ours" vips "$vips_s" imagemagick "$magick_s"
printf 'engine / vips = %.3f, engine / imagemagick = %.3f\n' "$(echo "$ours / $vips_s" | bc -l)" \
  "$(echo "$ours / $magick_s" | bc -l)"
