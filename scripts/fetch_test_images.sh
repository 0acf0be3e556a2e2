#!/usr/bin/env bash
# Fetches the wider test and benchmark corpus: real PNG and JPEG files from
# Debian packages (wallpapers, icons, sprites, artwork), laid out in DEST as
# DEST/png and DEST/jpg, and the small-PNG set of bench/png_small.sh in
# DEST/png-small: flags, icons, game sprites and clip art under 500 KB, with
# the PNGs of DEST/png under that size. The packages are downloaded with `apt-get download`
# and unpacked with `dpkg -x` into a cache folder (build/debian-images unless
# TOLVAR_IMAGE_CACHE names another); nothing is installed. The selection is
# deterministic, so two runs give the same files.
#
# Usage: scripts/fetch_test_images.sh DEST
# Then:  TOLVAR_GATHERED=DEST ctest --test-dir build    (the wider sweeps)
#
# The licences of the packages are those of their Debian copyright files,
# which are copied beside the files as DEST/copyright/PACKAGE.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dest=${1:?usage: scripts/fetch_test_images.sh DEST}
cache=${TOLVAR_IMAGE_CACHE:-$root/build/debian-images}
pkgs=(mate-backgrounds oxygen-icon-theme frozen-bubble-data gimp-data plasma-workspace-wallpapers
  famfamfam-flag-png famfamfam-silk pingus-data supertux-data openclipart-png)

mkdir -p "$cache/debs" "$cache/tree"
cache=$(cd "$cache" && pwd)
# Downloads and unpacks each package once; `apt-get download` needs the
# package lists, so they are refreshed when a download fails.
for p in "${pkgs[@]}"; do
  [ -e "$cache/tree/.$p.done" ] && continue
  if ! ls "$cache/debs/${p}_"*.deb >/dev/null 2>&1; then
    if ! (cd "$cache/debs" && apt-get download -qq "$p" >/dev/null 2>&1); then
      apt-get update -qq >/dev/null
      (cd "$cache/debs" && apt-get download -qq "$p" >/dev/null)
    fi
  fi
  dpkg -x "$(ls "$cache/debs/${p}_"*.deb | head -n1)" "$cache/tree"
  touch "$cache/tree/.$p.done"
done
share=$cache/tree/usr/share

mkdir -p "$dest/png" "$dest/jpg" "$dest/png-small" "$dest/copyright"
for p in "${pkgs[@]}"; do
  cp "$share/doc/$p/copyright" "$dest/copyright/$p" 2>/dev/null || true
done
# every Nth regular file of a sorted listing, copied with a flattened,
# prefixed name (links are skipped: they repeat other files)
pick() { # prefix dir pattern step
  local prefix=$1 dir=$2 pattern=$3 step=$4 i=0
  find "$dir" -type f -iname "$pattern" | LC_ALL=C sort | while read -r f; do
    if [ $((i % step)) -eq 0 ]; then
      local name=${f#"$dir"/}; name=${name//\//_}
      case "$pattern" in *.png) cp "$f" "$dest/png/${prefix}_$name";; *) cp "$f" "$dest/jpg/${prefix}_$name";; esac
    fi
    i=$((i + 1))
  done
}
pick wall "$share/backgrounds/mate" '*.png' 1
pick wall "$share/backgrounds/mate" '*.jpg' 1
pick icon "$share/icons/oxygen" '*.png' 200
pick sprite "$share/games/frozen-bubble" '*.png' 100
pick gimp "$share/gimp" '*.png' 30
# photographs (processed JPEGs of 0.1 to 4.6 MB)
pick photo "$share/wallpapers" '*.jpg' 1
# The small set: every Nth file under 500 KB of each package, then the
# gathered PNGs under that size.
small() { # prefix dir step
  local prefix=$1 dir=$2 step=$3 i=0
  find "$dir" -type f -name '*.png' -size -500k | LC_ALL=C sort | while read -r f; do
    if [ $((i % step)) -eq 0 ]; then
      local name=${f#"$dir"/}; name=${name//\//_}
      cp "$f" "$dest/png-small/${prefix}_$name"
    fi
    i=$((i + 1))
  done
}
small flag "$share/flags/countries" 8
small silk "$share/icons/silk" 40
small pingus "$share/games/pingus" 40
small tux "$share/games/supertux2" 110
small clip "$share/openclipart/png" 280
find "$dest/png" -name '*.png' -size -500k -exec cp {} "$dest/png-small/" \;
echo "$(ls "$dest/png" | wc -l) PNG and $(ls "$dest/jpg" | wc -l) JPEG files in $dest"
echo "$(ls "$dest/png-small" | wc -l) small PNG files in $dest/png-small"
