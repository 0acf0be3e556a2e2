#!/usr/bin/env bash
# Small PNGs (flags, icons, sprites, clip art): the engine's lossless level 4
# (and level 3) file by file against every peer tool Debian ships and the
# best of them, in one run. On files this small every chunk, the colour
# type, the palette's order and the DEFLATE block type decide the result, so
# totals hide what a per-file table shows.
#
# Usage: bench/png_small.sh [CORPUS_DIR] [CORE_BINARY]
# The corpus defaults to the small set of scripts/fetch_test_images.sh
# (TOLVAR_GATHERED/png-small, else build/gathered/png-small).
# Environment:
#   PEER_SIZES=FILE  reuse the peers' sizes written by an earlier run to FILE
#                    (written when FILE does not exist yet): the peers'
#                    results do not change between runs of the engine
#   LEVELS="4 3"     the engine levels to measure (the first is the one
#                    compared file by file)
# Each tool's size of a file is the smaller of its output and the input, as
# every tool here leaves a file alone when it cannot make it smaller.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
corpus=${1:-}
core=${2:-$root/build/core}
if [ -z "$corpus" ]; then
  source "$root/bench/gathered.sh"
  corpus=$(gathered_folder "$root" png-small)
fi
# The runs happen inside a work folder: the binary's path must not be relative.
core=$(realpath "$core")
levels=${LEVELS:-4 3}
need=()
for tool in optipng:optipng zopflipng:zopfli advpng:advancecomp pngcrush:pngcrush bc:bc; do
  [ -x "/usr/bin/${tool%%:*}" ] || need+=("${tool##*:}")
done
[ ${#need[@]} -eq 0 ] || apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mapfile -t files < <(cd "$corpus" && LC_ALL=C ls -1 -- *.png)
echo "corpus: ${#files[@]} files, $(cat "$corpus"/*.png | wc -c) bytes"

# sizes TOOL: one line "NAME BYTES" per file of the run copy, each the
# smaller of the result and the input.
sizes() {
  local name
  for name in "${files[@]}"; do
    local now orig
    now=$(stat -c %s "$work/c/$name")
    orig=$(stat -c %s "$corpus/$name")
    echo "$name $((now < orig ? now : orig))"
  done >"$work/$1.sizes"
}
# measure TOOL COMMAND...: runs the command in a fresh copy of the corpus.
measure() {
  local tool=$1
  shift
  rm -rf "$work/c"
  mkdir "$work/c"
  cp "$corpus"/*.png "$work/c/"
  chmod 644 "$work/c"/*
  (cd "$work/c" && "$@") >/dev/null 2>&1 || true
  sizes "$tool"
}
each_file() { ls -1 | xargs -d '\n' -P2 -I{} "$@"; }
export -f each_file

peers=(zopflipng optipng pngcrush advpng)
peer_file=${PEER_SIZES:-}
if [ -n "$peer_file" ] && [ -s "$peer_file" ]; then
  for p in "${peers[@]}"; do awk -v p="$p" '$1 == p { print $2, $3 }' "$peer_file" >"$work/$p.sizes"; done
else
  measure zopflipng bash -c 'each_file zopflipng -m -y -q {} {}'
  measure optipng bash -c 'each_file optipng -quiet -o7 -strip all {}'
  measure pngcrush bash -c 'each_file sh -c "pngcrush -q -brute -rem alla \"\$1\" \"\$1.crush\" && mv \"\$1.crush\" \"\$1\"" _ {}'
  measure advpng bash -c 'each_file advpng -q -z -4 {}'
  if [ -n "$peer_file" ]; then
    for p in "${peers[@]}"; do sed "s/^/$p /" "$work/$p.sizes"; done >"$peer_file"
  fi
fi
for level in $levels; do
  measure "s$level" "$core" -run -quiet -l -strip "-png-s$level" .
done

first=${levels%% *}
# One row per file: our bytes at each level, each peer's, the best peer's
# and the ratio of the first level to it; files over 1.05x are marked.
python3 - "$work" "$first" "$levels" "${peers[@]}" <<'EOF'
import sys
work, first, levels, peers = sys.argv[1], sys.argv[2], sys.argv[3].split(), sys.argv[4:]
def read(tool):
    return {line.split()[0]: int(line.split()[1]) for line in open(f"{work}/{tool}.sizes")}
ours = {l: read("s" + l) for l in levels}
theirs = {p: read(p) for p in peers}
names = sorted(ours[first])
cols = [f"s{l}" for l in levels] + peers + ["best", "ratio"]
print(f"{'file':60s} " + " ".join(f"{c:>9s}" for c in cols))
over = 0
for n in names:
    best = min(theirs[p][n] for p in peers)
    r = ours[first][n] / best
    over += r > 1.05
    row = [ours[l][n] for l in levels] + [theirs[p][n] for p in peers] + [best]
    mark = " *" if r > 1.05 else (" +" if r > 1.0 else "")
    print(f"{n[:60]:60s} " + " ".join(f"{v:9d}" for v in row) + f" {r:9.4f}{mark}")
total = {f"s{l}": sum(ours[l].values()) for l in levels}
total.update({p: sum(theirs[p].values()) for p in peers})
total["best"] = sum(min(theirs[p][n] for p in peers) for n in names)
print()
print(f"{'tool':10s} {'bytes':>10s} {'vs best':>8s} {'vs zopflipng':>13s}")
for t, b in total.items():
    print(f"{t:10s} {b:10d} {b / total['best']:8.4f} {b / total['zopflipng']:13.4f}")
wins = sum(ours[first][n] <= min(theirs[p][n] for p in peers) for n in names)
print(f"level {first}: {wins} of {len(names)} files at or below the best peer, "
      f"{over} above 1.05x")
for l in levels[1:]:
    above = sum(ours[l][n] > theirs["zopflipng"][n] for n in names)
    print(f"level {l}: {above} files above zopflipng")
EOF
