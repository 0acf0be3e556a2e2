#!/usr/bin/env bash
# Usage: package_test.sh BUILD_DIR SOURCE_DIR VERSION DEB_VERSION CPACK HAS_MARVIK HAS_TOLVAR
#
# Builds the Debian package from BUILD_DIR with CPack, unpacks it into a
# scratch root and checks what a user gets from it: the programs in
# /usr/lib/tolvar and the links to them, an unpacked engine (and console
# command) that shrinks real images to the same bytes as the build's own
# engine, a front-end that finds the engine through its link, the control
# fields, manual pages, desktop entry, icons, AppStream metainfo, and a
# lintian run without errors. Needs root (it runs as root in CI); ends with
# 77, which ctest counts as skipped, otherwise.
set -euo pipefail
build=$1 source=$2 version=$3 deb_version=$4 cpack=$5 has_marvik=$6 has_tolvar=$7
readonly skipped=77

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the package test runs as root only (lintian and the package tools as CI has them)"
  exit $skipped
fi
for tool in dpkg-deb dpkg-shlibdeps lintian appstreamcli cjpeg djpeg rsvg-convert gdk-pixbuf-pixdata groff file; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (install packages.txt)"; exit 1; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# Failures so far when the current group of checks began; "ok" only for a
# group that added none.
group_start=0
ok() {
  [ "$failures" -eq "$group_start" ] && echo "ok: $*"
  group_start=$failures
}

size_of() { stat -c %s "$1"; }

# --- the package --------------------------------------------------------
arch=$(dpkg --print-architecture)
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
deb="$scratch/out/tolvar_${deb_version}_${arch}.deb"
[ -f "$deb" ] || { ls "$scratch/out"; echo "FAIL: no $(basename "$deb")"; exit 1; }
ok "built $(basename "$deb"), $(size_of "$deb") bytes"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tolvar ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$deb_version" ] || fail "Version is $(field Version), not $deb_version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is $(field Architecture)"
[ "$(field Section)" = graphics ] || fail "Section is $(field Section)"
name_and_address='^[^<]+ <[^@>]+@[^>]+>$'
[[ "$(field Maintainer)" =~ $name_and_address ]] || fail "Maintainer '$(field Maintainer)'"
[ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 3 ] || fail "no extended Description"
# Dependencies come from dpkg-shlibdeps: the libraries the programs link.
depends=$(field Depends)
needed=(libc6 libstdc++6 libjpeg62-turbo zlib1g libdeflate0 liblcms2-2)
[ "$has_marvik" = 1 ] && needed+=(libqt6widgets6 libqt6core6)
for lib in "${needed[@]}"; do
  [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] || fail "Depends lacks $lib: $depends"
done
# PNG files are read and written by the engine's own codec alone.
[[ ", $depends," != *", libpng"* ]] || fail "Depends names libpng: $depends"
ok "control fields (Depends: $depends)"
# Every file and folder belongs to root.
if dpkg-deb -c "$deb" | awk '$2 != "root/root"' | grep -q .; then
  fail "files not owned by root: $(dpkg-deb -c "$deb" | awk '$2 != "root/root"' | head -3)"
fi

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
lib="$root/usr/lib/tolvar"

# --- layout and links ---------------------------------------------------
[ -x "$lib/core" ] && [ ! -L "$lib/core" ] || fail "no engine at /usr/lib/tolvar/core"
# The engine is never on the PATH under its generic name.
[ ! -e "$root/usr/bin/core" ] && [ ! -L "$root/usr/bin/core" ] || fail "/usr/bin/core exists"
commands=(tolvar-batch)
[ "$has_marvik" = 1 ] && commands+=(marvik)
[ "$has_tolvar" = 1 ] && commands+=(tolvar)
for command in "${commands[@]}"; do
  link="$root/usr/bin/$command"
  if [ ! -L "$link" ]; then
    fail "/usr/bin/$command is not a link"
    continue
  fi
  [ "$(readlink "$link")" = "../lib/tolvar/$command" ] || fail "/usr/bin/$command -> $(readlink "$link")"
  [ "$(readlink -f "$link")" = "$(readlink -f "$lib/$command")" ] && [ -x "$lib/$command" ] ||
    fail "/usr/bin/$command does not reach an executable /usr/lib/tolvar/$command"
done
# /usr/bin holds exactly the links to the commands.
expected_bin=$(printf '%s\n' "${commands[@]}" | sort)
[ "$(ls "$root/usr/bin" 2>/dev/null | sort)" = "$expected_bin" ] ||
  fail "/usr/bin holds: $(ls "$root/usr/bin" | tr '\n' ' ')"
ok "layout and links"

# --- the unpacked programs on real images -------------------------------
# A 96x64 gradient with a few stripes, as a plain PPM, turned into a JPEG
# with standard Huffman tables (optimized tables make it smaller losslessly),
# and the icon rendered to a PNG by cairo (whose zlib stream the engine can
# beat).
awk 'BEGIN { w = 96; h = 64; print "P3"; print w, h; print 255;
             for (y = 0; y < h; ++y) for (x = 0; x < w; ++x)
               print int(x * 255 / w), int(y * 255 / h), (int(x / 8) % 2) * 200 }' >"$scratch/sample.ppm"
images="$scratch/images"
mkdir -p "$images"
cjpeg -quality 92 "$scratch/sample.ppm" >"$images/photo.jpg"
rsvg-convert -w 96 -h 96 "$source/packaging/marvik.svg" -o "$images/icon.png"

# Same options, same bytes: the unpacked engine against the build's own.
run_engine() {  # engine folder-of-copies
  mkdir -p "$2"
  cp "$images"/* "$2"/
  "$1" -run -l -png-s1 -jpg-s1 "$2"/photo.jpg "$2"/icon.png
}
run_engine "$lib/core" "$scratch/by_package" && code=0 || code=$?
[ "$code" = 0 ] || fail "unpacked engine ended with $code"
run_engine "$build/core" "$scratch/by_build" || true
for name in photo.jpg icon.png; do
  before=$(size_of "$images/$name")
  after=$(size_of "$scratch/by_package/$name")
  [ "$after" -lt "$before" ] || fail "$name not smaller: $before -> $after"
  cmp -s "$scratch/by_package/$name" "$scratch/by_build/$name" ||
    fail "$name differs from the build engine's result"
  echo "  $name: $before -> $after bytes"
done
# Still decodable, to the same size.
djpeg -pnm "$scratch/by_package/photo.jpg" >"$scratch/photo.ppm" 2>"$scratch/djpeg.err" && [ ! -s "$scratch/djpeg.err" ] ||
  fail "result JPEG does not decode cleanly: $(cat "$scratch/djpeg.err")"
[ "$(head -c 2 "$scratch/photo.ppm")" = P6 ] && head -n 2 "$scratch/photo.ppm" | tail -n 1 | grep -qx '96 64' ||
  fail "result JPEG decodes to $(head -n 2 "$scratch/photo.ppm" | tail -n 1)"
gdk-pixbuf-pixdata "$scratch/by_package/icon.png" "$scratch/icon.pixdata" || fail "result PNG does not decode"
"$lib/core" -check && code=0 || code=$?
[ "$code" = 57 ] || fail "unpacked engine's -check ended with $code, not 57"
ok "unpacked engine"

if [ "$has_tolvar" = 1 ]; then
  mkdir -p "$scratch/by_console"
  cp "$images"/* "$scratch/by_console"/
  "$root/usr/bin/tolvar" -l "$scratch/by_console/photo.jpg" "$scratch/by_console/icon.png" \
    >"$scratch/console.out" 2>&1 && code=0 || code=$?
  [ "$code" = 0 ] || fail "unpacked tolvar ended with $code: $(cat "$scratch/console.out")"
  for name in photo.jpg icon.png; do
    [ "$(size_of "$scratch/by_console/$name")" -lt "$(size_of "$images/$name")" ] ||
      fail "tolvar left $name as large as it was"
  done
  ok "unpacked console command, through its link"
fi

if [ "$has_marvik" = 1 ]; then
  # Started through /usr/bin/marvik, the front-end must find the engine in
  # /usr/lib/tolvar: with the automatic run that closes the window when
  # done, the file it was given gets smaller and the program ends by itself.
  app_data="$scratch/app_data"
  mkdir -p "$app_data" "$scratch/by_marvik"
  printf '[Options]\nAutorun=2\n' >"$app_data/marvik.ini"
  cp "$images/photo.jpg" "$scratch/by_marvik/"
  readonly front_end_seconds=30
  # Its own home and runtime folder, so that nothing of the machine's is used.
  mkdir -p "$scratch/home" && mkdir -m 700 "$scratch/runtime"
  HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" LOCALAPPDATA="$app_data" QT_QPA_PLATFORM=offscreen timeout "$front_end_seconds" \
    "$root/usr/bin/marvik" "$scratch/by_marvik/photo.jpg" >"$scratch/marvik.out" 2>&1 && code=0 || code=$?
  [ "$code" = 0 ] || fail "marvik through its link ended with $code (124: still running after ${front_end_seconds} s, as when it finds no engine): $(tail -5 "$scratch/marvik.out")"
  [ "$(size_of "$scratch/by_marvik/photo.jpg")" -lt "$(size_of "$images/photo.jpg")" ] ||
    fail "marvik through its link did not optimize the file"
  ok "front-end through /usr/bin/marvik runs /usr/lib/tolvar/core"
fi

# --- manual pages -------------------------------------------------------
pages=(tolvar)
[ "$has_marvik" = 1 ] && pages+=(marvik)
for page in "${pages[@]}"; do
  gz="$root/usr/share/man/man1/$page.1.gz"
  if [ ! -f "$gz" ]; then
    fail "no manual page $page(1)"
    continue
  fi
  gzip -t "$gz" || fail "$page.1.gz is not a sound gzip file"
  # gzip -n: no file name (flag bit 3) and no time stamp in the header.
  read -r -a header < <(od -An -tu1 -N8 "$gz")
  (((header[3] & 8) == 0 && header[4] + header[5] + header[6] + header[7] == 0)) ||
    fail "$page.1.gz keeps a name or time stamp: ${header[*]}"
  zcat "$gz" | grep -q '@[A-Z_]*@' && fail "$page.1 has an unreplaced @VARIABLE@"
  warnings=$(zcat "$gz" | groff -man -ww -z -Tutf8 2>&1)
  [ -z "$warnings" ] || fail "groff warns about $page(1): $warnings"
  # Plain ASCII text, one line per paragraph item, as groff sets it.
  zcat "$gz" | groff -man -Tascii -P-cbou -rLL=200n 2>/dev/null >"$scratch/$page.txt"
  grep -q "^NAME" "$scratch/$page.txt" && grep -q "^       $page - " "$scratch/$page.txt" ||
    fail "$page(1) has no NAME line for $page"
done
# tolvar(1) documents every engine option and exit code of the README.
mapfile -t options < <(grep -E '^\| `-' "$source/README.md" | cut -d'|' -f2 | grep -oE '`-[^`]+`' | tr -d '`')
[ "${#options[@]}" -gt 20 ] || fail "found only ${#options[@]} options in README.md"
for option in "${options[@]}"; do
  grep -qF -- "$option" "$scratch/tolvar.txt" || fail "tolvar(1) lacks option $option"
done
mapfile -t codes < <(sed -n '/^## Exit codes/,/^## /p' "$source/README.md" | grep -oE '^\| [0-9]+ ' | tr -d '| ')
[ "${#codes[@]}" -ge 5 ] || fail "found only ${#codes[@]} exit codes in README.md"
exit_status=$(sed -n '/^EXIT STATUS/,/^[A-Z]/p' "$scratch/tolvar.txt")
for code in "${codes[@]}"; do
  grep -qE "^ +$code( |\$)" <<<"$exit_status" || fail "tolvar(1) lacks exit code $code"
done
ok "manual pages (${#options[@]} options, ${#codes[@]} exit codes)"

# --- documentation files ------------------------------------------------
doc="$root/usr/share/doc/tolvar"
head -n 1 "$doc/copyright" 2>/dev/null |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "no machine-readable copyright file"
first=$(zcat "$doc/changelog.Debian.gz" 2>/dev/null | head -n 1)
[[ "$first" == "tolvar ($deb_version) "* ]] || fail "changelog.Debian.gz begins '$first'"
ok "copyright and changelog"

# --- desktop entry, icons, metainfo -------------------------------------
if [ "$has_marvik" = 1 ]; then
  share="$root/usr/share"
  desktop="$share/applications/marvik.desktop"
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  [ -n "$icon" ] || fail "marvik.desktop has no Icon="
  [ "$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")" = marvik ] || fail "marvik.desktop does not start marvik"
  svg="$share/icons/hicolor/scalable/apps/$icon.svg"
  png="$share/icons/hicolor/256x256/apps/$icon.png"
  rsvg-convert "$svg" -o "$scratch/svg_check.png" || fail "icon $svg does not render"
  # The PNG's IHDR: width and height, 4 bytes each, at offset 16.
  [ "$(od -An -tu1 -j16 -N8 "$png" 2>/dev/null | tr -s ' ')" = " 0 0 1 0 0 0 1 0" ] || fail "$png is not 256x256"
  metainfo="$share/metainfo/io.github.tolvar.marvik.metainfo.xml"
  if [ -f "$metainfo" ]; then
    appstreamcli validate --no-net --pedantic "$metainfo" >"$scratch/appstream.out" 2>&1 ||
      fail "appstreamcli validate: $(cat "$scratch/appstream.out")"
    grep -q '<id>io.github.tolvar.marvik</id>' "$metainfo" || fail "metainfo id is not its file name"
    grep -q '<launchable type="desktop-id">marvik.desktop</launchable>' "$metainfo" ||
      fail "metainfo does not launch marvik.desktop"
    grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"
  else
    fail "no $metainfo"
  fi
  ok "desktop entry, icons, metainfo"
fi

# --- lintian ------------------------------------------------------------
# Errors fail the test; warnings and notes are listed for the record.
lintian --fail-on error --display-info "$deb" >"$scratch/lintian.out" 2>&1 && code=0 || code=$?
grep -v 'running with root privileges' "$scratch/lintian.out" | sed 's/^/  lintian: /' || true
[ "$code" = 0 ] || fail "lintian found errors (exit $code)"
ok "lintian"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package checks passed"
