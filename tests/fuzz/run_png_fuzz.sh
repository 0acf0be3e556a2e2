#!/bin/bash
# Builds a PNG fuzz target with clang's libFuzzer and runs it at low
# priority. Usage: run_png_fuzz.sh [seconds] [work folder] [target]
# Targets: decode_png (the decoder alone, the default), png_chunks (chunk
# scan and carry-over), png_road (the whole PNG road on a scratch file),
# load_apng (the animated PNG loader, and the frame encoder on what it read).
# Seeds are the PngSuite files (behind option bytes for png_chunks and
# png_road); the growing corpus and any crash files stay in the work folder
# (default /tmp/tolvar-<target>-fuzz).
set -euo pipefail
seconds=${1:-1800}
target=${3:-decode_png}
work=${2:-/tmp/tolvar-${target//_/-}-fuzz}
root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$work/corpus" "$work/crashes"
# clang's libFuzzer runtime and the build libraries, from Debian.
command -v clang++ >/dev/null && [ -d /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux ] ||
    apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev >/dev/null

case "$target" in
decode_png | png_chunks | png_road | load_apng) ;;
*)
    echo "unknown target $target" >&2
    exit 2
    ;;
esac
"$root/tests/fuzz/build_fuzz_target.sh" "$work/build" "$target"

if [ -z "$(ls -A "$work/corpus")" ]; then
    for f in "$root"/tests/data/pngsuite/*.png; do
        [ -e "$f" ] || continue
        if [ "$target" = png_chunks ]; then
            # Two option bytes: -nostrip with the profile kept, the whole
            # file as the input.
            { printf '\x03\xff'; cat "$f"; } >"$work/corpus/$(basename "$f")"
        elif [ "$target" = png_road ]; then
            # Small images only, each behind two option bytes: lossless and
            # automatic at the quick level.
            [ "$(stat -c %s "$f")" -le 4096 ] || continue
            for opt in 1 8; do
                { printf "\\x$(printf %02x $opt)"; cat "$f"; } >"$work/corpus/$opt-$(basename "$f")"
            done
        else
            cp "$f" "$work/corpus/"
        fi
    done
    # Animations: the real ones of the corpus, whatever the apng tests left
    # (APNG_KEEP=1) and any seeds given.
    if [ "$target" = load_apng ]; then
        for f in "$root"/tests/data/real/apng/*.png /tmp/apng_*.png "${APNG_SEEDS:-/nonexistent}"/*.png; do
            [ -e "$f" ] && [ "$(stat -c %s "$f")" -le 65536 ] && cp "$f" "$work/corpus/"
        done
    fi
fi

# 2 GiB RSS and 64 KiB inputs keep single runs small (a decode may use memory
# in proportion to its input, not to the header's claims). The timeout is
# generous because the run is niced on a shared machine.
# ASan's periodic return of freed memory to the system can stall for many
# seconds on a loaded virtual machine and then reads as a timeout; keep it.
export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_release_to_os_interval_ms=-1}
# The road's parallel sections: two threads are enough to reach them.
export OMP_NUM_THREADS=${OMP_NUM_THREADS:-2}
max_len=65536
[ "$target" = png_road ] && max_len=16384
cd "$work"
nice -n 19 "$work/build/fuzz/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=$max_len \
    -timeout="${FUZZ_TIMEOUT:-60}" -artifact_prefix="$work/crashes/" -print_final_stats=1 "$work/corpus"
