#!/bin/bash
# The lossy JPEG encoder kit against libjpeg-turbo's `cjpeg -optimize`
# (4:2:0 both) over real photos: bytes, luma SSIM and butteraugli distance
# against the source pixels at each quality, then the Bjontegaard-style
# average bytes ratio at equal SSIM and at equal butteraugli over the range
# the curves share, and the encode time ratio. Also the kit with each tool
# alone (trellis, adaptive quantization, adaptive bias) against the kit
# with none, to show where the gain comes from.
#
# Usage: jpeg_kit_bench.sh [photo.jpg...]
#   default: photos of the gathered corpus (TOLVAR_GATHERED, else
#   build/gathered, filled by scripts/fetch_test_images.sh) and the
#   orientation JPEGs of tests/data
# Environment:
#   KIT_BENCH   the helper program (target jpeg_kit_bench; configure with
#               -DTOLVAR_BENCH=ON); default build/bench/jpeg_kit_bench
#   QUALITIES   default "80 84 88 92 95"
#   PHOTOS      how many photos when none are given (default 12)
#   MAX_SIDE    photos are stored at most this many pixels on the long side
#               (decoder scaling by 1/2 or 1/4): butteraugli takes seconds
#               per megapixel (default 1280)
#   CONFIGS     kit configurations (default "all none trellis aq bias")
#   BUTTERAUGLI 0 to score SSIM only (default 1)
#   GUETZLI     1 to sweep guetzli too (Debian package guetzli), at the
#               qualities of 84 and above it accepts; it takes about a
#               minute per megapixel, so give it a few small photos, e.g.
#               GUETZLI=1 PHOTOS=3 MAX_SIDE=400 CONFIGS=all
# Goals: at equal SSIM <= 0.95 of cjpeg's bytes, at equal butteraugli
# <= 0.90, encode time <= 4x. Each photo's pixels are stored once as a
# q98 4:4:4 JPEG, so every encoder starts from the same decoded pixels.
# Run it niced on a quiet machine; it takes minutes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench=${KIT_BENCH:-$root/build/bench/jpeg_kit_bench}
qualities=${QUALITIES:-80 84 88 92 95}
max_side=${MAX_SIDE:-1280}
configs=${CONFIGS:-all none trellis aq bias}
use_butteraugli=${BUTTERAUGLI:-1}
use_guetzli=${GUETZLI:-0}
if [ "$use_guetzli" = 1 ] && ! command -v guetzli >/dev/null; then
    echo "guetzli not installed (Debian package guetzli): left out"
    use_guetzli=0
fi
if [ "$use_butteraugli" = 1 ] && ! command -v butteraugli >/dev/null; then
    echo "butteraugli not installed (Debian package butteraugli): SSIM only"
    use_butteraugli=0
fi
if [ $# -gt 0 ]; then
    photos=("$@")
else
    gathered=${TOLVAR_GATHERED:-$root/build/gathered}
    [ -d "$gathered/jpg" ] || bash "$root/scripts/fetch_test_images.sh" "$gathered" >/dev/null
    mapfile -t all < <(ls "$gathered"/jpg/photo_*images*.jpg "$gathered"/jpg/wall_*.jpg \
        "$root"/tests/data/orientation/*.jpg 2>/dev/null)
    photos=()
    count=${PHOTOS:-12}
    step=$(( (${#all[@]} + count - 1) / count ))
    for ((i = 0; i < ${#all[@]}; i += step)); do photos+=("${all[$i]}"); done
fi
work=$(mktemp -d /tmp/jpeg-kit-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
now_ns() { date +%s%N; }

# The stored source of photo $1 as $2.jpg and its pixels as $2.ppm.
store_source() {
    local size w h scale=1
    size=$( (djpeg -ppm "$1" 2>/dev/null || true) | head -c 32 | sed -n 2p)
    w=${size% *}
    h=${size#* }
    while [ $(( (w > h ? w : h) / scale )) -gt "$max_side" ] && [ $scale -lt 8 ]; do scale=$((scale * 2)); done
    djpeg -ppm -scale "1/$scale" "$1" | cjpeg -quality 98 -sample 1x1 -outfile "$2.jpg"
    djpeg -ppm -outfile "$2.ppm" "$2.jpg"
    if [ "$use_guetzli" = 1 ]; then python3 "$root/bench/ppm_to_png.py" "$2.ppm" "$2.png"; fi
}

score() {  # source base, result jpeg, label: appends "bytes ssim distance"
    djpeg -ppm -outfile "$work/decoded.ppm" "$2"
    local s d=nan
    s=$("$bench" ssim "$1.ppm" "$work/decoded.ppm")
    if [ "$use_butteraugli" = 1 ]; then d=$(butteraugli "$1.jpg" "$2" | tail -1); fi
    echo "$(stat -c %s "$2") $s $d"
}

switches() {
    case $1 in
        all) echo "" ;;
        none) echo "no-trellis no-aq no-bias" ;;
        trellis) echo "no-aq no-bias" ;;
        aq) echo "no-trellis no-bias" ;;
        bias) echo "no-trellis no-aq" ;;
    esac
}

results=$work/results.tsv
n=0
for photo in "${photos[@]}"; do
    base=$work/src$n
    store_source "$photo" "$base"
    echo "photo $n: $(basename "$photo") $(sed -n 2p "$base.ppm")" >&2
    for q in $qualities; do
        t0=$(now_ns)
        cjpeg -optimize -quality "$q" -outfile "$work/out.jpg" "$base.ppm"
        t1=$(now_ns)
        echo "cjpeg $n $q $(( (t1 - t0) / 1000 )) $(score "$base" "$work/out.jpg")" >>"$results"
        if [ "$use_guetzli" = 1 ] && [ "$q" -ge 84 ]; then
            t0=$(now_ns)
            guetzli --quality "$q" "$base.png" "$work/out.jpg"
            t1=$(now_ns)
            echo "guetzli $n $q $(( (t1 - t0) / 1000 )) $(score "$base" "$work/out.jpg")" >>"$results"
        fi
        for config in $configs; do
            t0=$(now_ns)
            # shellcheck disable=SC2046
            "$bench" encode "$base.ppm" "$work/out.jpg" "$q" 1 $(switches "$config") >/dev/null
            t1=$(now_ns)
            echo "$config $n $q $(( (t1 - t0) / 1000 )) $(score "$base" "$work/out.jpg")" >>"$results"
        done
    done
    n=$((n + 1))
done
if [ -n "${RESULTS_COPY:-}" ]; then cp "$results" "$RESULTS_COPY"; fi

python3 "$root/bench/jpeg_kit_summary.py" "$results"
