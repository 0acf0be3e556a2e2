#!/bin/bash
# A default run of the engine (`core -run`, no "-l": the lossy JPEG road)
# over real JPEGs, on copies in a scratch folder: how many files changed,
# the bytes before and after, and the mean SSIM of the results against
# their inputs (bench/ssim.py: RGB SSIM, 7 x 7 windows), over the changed
# files and over all (an unchanged file scores 1).
#
# Usage: jpeg_default_run.sh [file.jpg | folder]...
#   default: the JPEGs of the gathered corpus (TOLVAR_GATHERED, else
#   build/gathered, filled by scripts/fetch_test_images.sh when missing) and
#   tests/data/orientation/*.jpg
# Environment:
#   CORE      the engine; default build/core
#   OPTIONS   extra engine options (default none)
#   KEEP      a folder to keep the inputs and results in (default: removed)
#   EACH=1    also print one line per file (bytes before, after, SSIM)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
core=${CORE:-$root/build/core}
/usr/bin/python3 -c 'import skimage' 2>/dev/null ||
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends python3-skimage >/dev/null
if [ $# -gt 0 ]; then
    sources=()
    for arg in "$@"; do
        if [ -d "$arg" ]; then sources+=("$arg"/*.jpg); else sources+=("$arg"); fi
    done
else
    gathered=${TOLVAR_GATHERED:-$root/build/gathered}
    [ -d "$gathered/jpg" ] || bash "$root/scripts/fetch_test_images.sh" "$gathered" >/dev/null
    sources=("$gathered"/jpg/*.jpg "$root"/tests/data/orientation/*.jpg)
fi
work=${KEEP:-$(mktemp -d /tmp/jpeg-default-run-XXXXXX)}
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/out"
names=()
for f in "${sources[@]}"; do
    [ -f "$f" ] || continue
    # Same names from two folders: the later one gets a prefix.
    name=$(basename "$f")
    [ ! -e "$work/in/$name" ] || name="$(basename "$(dirname "$f")")_$name"
    cp "$f" "$work/in/$name"
    cp "$f" "$work/out/$name"
    names+=("$name")
done
echo "${#names[@]} files, engine $core ${OPTIONS:-}"
t0=$(date +%s%N)
set +e
# shellcheck disable=SC2086
LOCALAPPDATA=$work/appdata "$core" -run ${OPTIONS:-} "$work/out"
code=$?
set -e
t1=$(date +%s%N)

before=0 after=0 changed=()
for name in "${names[@]}"; do
    a=$(stat -c %s "$work/in/$name")
    b=$(stat -c %s "$work/out/$name")
    before=$((before + a))
    after=$((after + b))
    cmp -s "$work/in/$name" "$work/out/$name" || changed+=("$name")
done
echo "exit code $code, $(( (t1 - t0) / 1000000 )) ms"
echo "changed ${#changed[@]} of ${#names[@]} files"
awk -v b="$before" -v a="$after" 'BEGIN {
    printf "bytes %d -> %d, saved %d (%.1f%%)\n", b, a, b - a, 100 * (b - a) / b }'
if [ ${#changed[@]} -gt 0 ]; then
    ssim_changed=$(/usr/bin/python3 "$root/bench/ssim.py" "$work/in" "$work/out" "${changed[@]}")
    awk -v s="$ssim_changed" -v c="${#changed[@]}" -v n="${#names[@]}" 'BEGIN {
        printf "mean SSIM: %.5f over the changed files, %.5f over all\n", s, (s * c + (n - c)) / n }'
fi
if [ "${EACH:-0}" = 1 ]; then
    for name in "${changed[@]}"; do
        printf '%-60s %10d %10d %s\n' "$name" "$(stat -c %s "$work/in/$name")" \
            "$(stat -c %s "$work/out/$name")" "$(/usr/bin/python3 "$root/bench/ssim.py" "$work/in" "$work/out" "$name")"
    done
fi
