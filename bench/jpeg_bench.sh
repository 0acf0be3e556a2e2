#!/bin/bash
# JPEG lossless benchmark: our levels 1 to 3 against Debian's jpegtran and
# jpegoptim on the gathered JPEGs and the orientation set, in one run.
# Prints total bytes and wall time of each, and the ratios the JPEG road
# aims at (s3 <= 0.985 of jpegtran's progressive total within 4x its time,
# s2 no larger than it within 1.5x its time, s1 within 1.2x of jpegtran
# -optimize's time).
#
# Usage: jpeg_bench.sh [engine]
#   engine: the `core` binary, run with one file thread. When not given,
#   the stand-in jpeg_transcode_bench is used (target jpeg_transcode_bench,
#   configure with -DTOLVAR_BENCH=ON); its path is $TRANSCODE_BENCH, by
#   default build-jpeg/bench/jpeg_transcode_bench.
# Files: the JPEGs of GATHERED (default: the jpg folder of TOLVAR_GATHERED
# or build/gathered, filled by scripts/fetch_test_images.sh when missing)
# and the orientation JPEGs of tests/data. Run it niced on a quiet machine.
# Besides wall time, the processor time (user and system) of each run is
# kept: on a machine shared with other work, waiting for a core inflates
# wall seconds unevenly between runs, while processor seconds count only
# the work done.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
core=${1:-}
stand_in=${TRANSCODE_BENCH:-$root/build-jpeg/bench/jpeg_transcode_bench}
gathered=${GATHERED:-${TOLVAR_GATHERED:-$root/build/gathered}/jpg}
[ -d "$gathered" ] || bash "$root/scripts/fetch_test_images.sh" "$(dirname "$gathered")" >/dev/null
files=("$gathered"/*.jpg "$root"/tests/data/orientation/*.jpg)
work=$(mktemp -d /tmp/jpeg-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
# Processor seconds of this shell's finished children so far (`times`
# runs in this shell: a subshell would count its own children only).
child_cpu() {
    times >"$work/times"
    awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/); print u[1] * 60 + u[2] + s[1] * 60 + s[2] }' \
        "$work/times"
}
fresh_copies() {
    rm -rf "$work/in"
    mkdir -p "$work/in"
    local i=0
    for f in "${files[@]}"; do cp "$f" "$work/in/$i.jpg"; i=$((i + 1)); done
    chmod u+w "$work/in"/*.jpg
}
total_bytes() { cat "$@" | wc -c; }

input_bytes=$(total_bytes "${files[@]}")
echo "files: ${#files[@]}, input bytes: $input_bytes"

declare -A bytes seconds cpu
# start_clock, then stop_clock NAME around a timed command.
start_clock() {
    child_cpu >"$work/cpu0"
    clock_start=$(now)
}
stop_clock() {
    local end
    end=$(now)
    child_cpu >"$work/cpu1"
    seconds[$1]=$(echo "$end - $clock_start" | bc)
    cpu[$1]=$(echo "$(cat "$work/cpu1") - $(cat "$work/cpu0")" | bc)
}
ours() {  # level
    fresh_copies
    start_clock
    if [ -n "$core" ] && [ -x "$core" ]; then
        # One file thread (-process=2), as the tools compared run one file at a time.
        "$core" -run -quiet -process=2 -l -strip "-jpg-s$1" "$work/in"/*.jpg || true
    else
        "$stand_in" "$1" 2 "$work/in"/*.jpg >/dev/null
    fi
    stop_clock "s$1"
    bytes[s$1]=$(total_bytes "$work/in"/*.jpg)
}
jpegtran_run() {  # name, switches...
    local name=$1
    shift
    fresh_copies
    mkdir -p "$work/out"
    local f
    start_clock
    for f in "$work/in"/*.jpg; do jpegtran "$@" -outfile "$work/out/$(basename "$f")" "$f"; done
    stop_clock "$name"
    bytes[$name]=$(total_bytes "$work/out"/*.jpg)
    rm -rf "$work/out"
}
jpegoptim_run() {
    fresh_copies
    start_clock
    jpegoptim -q --strip-all "$work/in"/*.jpg >/dev/null || true
    stop_clock jpegoptim
    bytes[jpegoptim]=$(total_bytes "$work/in"/*.jpg)
}

ours 1
ours 2
ours 3
jpegtran_run jt_opt -copy none -optimize
jpegtran_run jt_prog -copy none -optimize -progressive
jpegoptim_run

printf '%-10s %12s %9s %9s\n' run bytes seconds cpu
for k in s1 s2 s3 jt_opt jt_prog jpegoptim; do
    printf '%-10s %12s %9.2f %9.2f\n' "$k" "${bytes[$k]}" "${seconds[$k]}" "${cpu[$k]}"
done
ratio() { echo "scale=4; $1 / $2" | bc; }
echo "s3 bytes / jpegtran progressive bytes: $(ratio "${bytes[s3]}" "${bytes[jt_prog]}") (goal <= 0.985)"
echo "s2 bytes / jpegtran progressive bytes: $(ratio "${bytes[s2]}" "${bytes[jt_prog]}") (goal <= 1)"
echo "s1 time / jpegtran -optimize time:     $(ratio "${seconds[s1]}" "${seconds[jt_opt]}") (goal <= 1.2)"
echo "s3 bytes / jpegoptim bytes:            $(ratio "${bytes[s3]}" "${bytes[jpegoptim]}")"
echo "s3 time / jpegtran progressive time:   $(ratio "${seconds[s3]}" "${seconds[jt_prog]}") (goal <= 4)"
echo "s2 time / jpegtran progressive time:   $(ratio "${seconds[s2]}" "${seconds[jt_prog]}") (goal <= 1.5)"
echo "processor time, the same ratios:"
echo "s1 cpu / jpegtran -optimize cpu:       $(ratio "${cpu[s1]}" "${cpu[jt_opt]}") (goal <= 1.2)"
echo "s3 cpu / jpegtran progressive cpu:     $(ratio "${cpu[s3]}" "${cpu[jt_prog]}") (goal <= 4)"
echo "s2 cpu / jpegtran progressive cpu:     $(ratio "${cpu[s2]}" "${cpu[jt_prog]}") (goal <= 1.5)"
