#!/usr/bin/env bash
# Lossless PNG sizes and times of the engine at every level against the peer
# tools Debian ships, in one run over the same corpus, as ratios to
# optipng -o2 (level 1's yardstick) and zopflipng (level 4's).
# Usage: bench/png_levels.sh [CORPUS_DIR] [CORE_BINARY]
# The corpus defaults to the PNGs gathered by scripts/fetch_test_images.sh
# (in TOLVAR_GATHERED, else build/gathered). Peers
# run two files at a time, so that both cores work for them as for the engine.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
corpus=${1:-}
core=${2:-$root/build/core}
if [ -z "$corpus" ]; then
  source "$root/bench/gathered.sh"
  corpus=$(gathered_folder "$root" png)
fi
need=()
for tool in optipng:optipng zopflipng:zopfli advpng:advancecomp time:time; do
  [ -x "/usr/bin/${tool%%:*}" ] || need+=("${tool##*:}")
done
[ ${#need[@]} -eq 0 ] || apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
original=$(cat "$corpus"/*.png | wc -c)
echo "corpus: $(ls "$corpus"/*.png | wc -l) files, $original bytes"

declare -A bytes cpu wall
# measure NAME COMMAND...: runs the command in a fresh copy of the corpus.
measure() {
  local name=$1; shift
  rm -rf "$work/c"; mkdir "$work/c"; cp "$corpus"/*.png "$work/c/"; chmod 644 "$work/c"/*
  ( cd "$work/c" && /usr/bin/time -f '%e %U %S' -o "$work/t" "$@" ) >/dev/null 2>&1 || true
  read -r w u s < <(tail -n 1 "$work/t")
  bytes[$name]=$(cat "$work/c"/*.png | wc -c)
  wall[$name]=$w
  cpu[$name]=$(echo "$u + $s" | bc)
}
each_file() { ls -1 | xargs -d '\n' -P2 -I{} "$@"; }
export -f each_file

names=()
for level in 0 1 2 3 4; do
  measure "core -png-s$level" "$core" -run -quiet -l -strip "-png-s$level" .
  names+=("core -png-s$level")
done
measure "optipng -o2" bash -c 'each_file optipng -quiet -o2 -strip all {}'
names+=("optipng -o2")
# FAST=1 leaves out optipng -o7, which takes hours on large images.
if [ -z "${FAST:-}" ]; then
  measure "optipng -o7" bash -c 'each_file optipng -quiet -o7 -strip all {}'
  names+=("optipng -o7")
fi
measure "zopflipng" bash -c 'each_file zopflipng -y -q {} {}'
names+=("zopflipng")
measure "advpng -z4" bash -c 'each_file advpng -q -z -4 {}'
names+=("advpng -z4")
ratio() { [ -n "${2:-}" ] && echo "$1 / $2" | bc -l || echo 0; }

printf '%-16s %12s %7s %9s %8s  %-22s %-22s\n' tool bytes saved cpu_s wall_s "vs optipng -o2 (b/cpu)" "vs zopflipng (b/wall)"
for n in "${names[@]}"; do
  printf '%-16s %12d %6.2f%% %9.2f %8.2f  %10.4f %10.4f  %10.4f %10.4f\n' "$n" "${bytes[$n]}" \
    "$(echo "100 - 100 * ${bytes[$n]} / $original" | bc -l)" "${cpu[$n]}" "${wall[$n]}" \
    "$(ratio "${bytes[$n]}" "${bytes[optipng -o2]}")" "$(ratio "${cpu[$n]}" "${cpu[optipng -o2]}")" \
    "$(ratio "${bytes[$n]}" "${bytes[zopflipng]:-}")" "$(ratio "${wall[$n]}" "${wall[zopflipng]:-}")"
done
