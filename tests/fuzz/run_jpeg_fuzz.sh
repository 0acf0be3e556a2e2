#!/bin/bash
# Builds the JPEG road fuzz target with clang's libFuzzer and runs it at low
# priority. Usage: run_jpeg_fuzz.sh [seconds] [work folder]
# Seeds are small noise images saved by cjpeg with several samplings, in
# baseline, progressive, restart and arithmetic form, each behind a few
# option bytes; the growing corpus and any crash files stay in the work
# folder (default /tmp/tolvar-jpeg-fuzz).
set -euo pipefail
seconds=${1:-1800}
work=${2:-/tmp/tolvar-jpeg-fuzz}
root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$work/corpus" "$work/crashes"
# clang's libFuzzer runtime, and the build libraries, from Debian.
command -v clang++ >/dev/null && [ -d /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux ] ||
    apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev >/dev/null

"$root/tests/fuzz/build_fuzz_target.sh" "$work/build" jpeg_pipeline

if [ -z "$(ls -A "$work/corpus")" ]; then
    # Small seeds: big photos make every run slow. Each gets one option byte.
    i=0
    for kind in "64x48 -sample 2x2" "33x17 -sample 2x1" "40x40 -sample 1x1" "24x16 -grayscale" \
                "48x32 -sample 2x2 -progressive" "16x16 -sample 1x1 -progressive -restart 1" \
                "32x24 -sample 2x2 -arithmetic"; do
        read -r dims rest <<<"$kind"
        for opt in 1 6 20 38; do
            convert_cmd=(/usr/bin/cjpeg -quality 80 $rest)
            head -c $(( ${dims%x*} * ${dims#*x} * 3 )) /dev/urandom >"$work/raw"
            { printf 'P6\n%s %s\n255\n' "${dims%x*}" "${dims#*x}"; cat "$work/raw"; } >"$work/seed.ppm"
            { printf "\\x$(printf %02x $opt)"; "${convert_cmd[@]}" "$work/seed.ppm"; } >"$work/corpus/seed$i.bin"
            i=$((i + 1))
        done
    done
    rm -f "$work/raw" "$work/seed.ppm"
fi

# 2 GiB RSS and 64 KiB inputs keep single runs small; the codec may use
# memory in proportion to the declared image, capped by the limits the
# target sets.
cd "$work"
nice -n 19 "$work/build/fuzz/fuzz_jpeg_pipeline" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 \
    -timeout=30 -artifact_prefix="$work/crashes/" -print_final_stats=1 "$work/corpus"
