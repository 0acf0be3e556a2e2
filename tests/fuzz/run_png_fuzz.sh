#!/bin/bash
# Builds the PNG decoder fuzz target with clang's libFuzzer and runs it at low
# priority. Usage: run_png_fuzz.sh [seconds] [work folder]
# Seeds are the PngSuite files; the growing corpus and any crash files stay in
# the work folder (default /tmp/tolvar-png-fuzz).
set -euo pipefail
seconds=${1:-1800}
work=${2:-/tmp/tolvar-png-fuzz}
root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$work/corpus" "$work/crashes"
# clang's libFuzzer runtime, and the build libraries, from Debian.
command -v clang++ >/dev/null && [ -d /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux ] ||
    apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev >/dev/null

# The decoder and what it uses; nothing of the encoder or the search.
sources=()
for name in png_decode png_header png_state color_mode checksums zlib_inflate adam7 scanline_unfilter \
    convert_to_rgba; do
    sources+=("$root/core/codec/$name.cpp")
done

clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root" "${sources[@]}" "$root/tests/fuzz/fuzz_decode_png.cpp" \
    $(pkg-config --cflags --libs zlib libdeflate) -o "$work/fuzz_decode_png"

if [ -z "$(ls -A "$work/corpus")" ]; then
    cp "$root"/../shared/corpus/pngsuite/*.png "$work/corpus/" 2>/dev/null || true
fi

# 2 GiB RSS and 64 KiB inputs keep single runs small (a decode may use memory
# in proportion to its input, not to the header's claims). The timeout is
# generous because the run is niced on a shared machine.
# ASan's periodic return of freed memory to the system can stall for many
# seconds on a loaded virtual machine and then reads as a timeout; keep it.
export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_release_to_os_interval_ms=-1}
cd "$work"
nice -n 19 "$work/fuzz_decode_png" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 \
    -timeout=60 -artifact_prefix="$work/crashes/" -print_final_stats=1 "$work/corpus"
