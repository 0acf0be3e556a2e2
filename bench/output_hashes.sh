#!/usr/bin/env bash
# Records the engine's output bytes (SHA-256 of every file after a run) for
# every PNG level 0 to 4 in lossless and default mode and every JPEG level 0
# to 4 in lossless and default mode, so that a change meant to move code
# without changing behaviour can show that no output byte moved.
#
# Usage: bench/output_hashes.sh OUT_FILE [CORE_BINARY]
#        bench/output_hashes.sh --check RECORDED_FILE [CORE_BINARY]
# The inputs are PngSuite, the orientation JPEGs, the real images and
# animations (tests/data) and, when
# TOLVAR_GATHERED names the output of scripts/fetch_test_images.sh, the
# gathered files. Each
# configuration runs on a fresh copy of the inputs. With --check the new
# hashes are compared with a recorded file and every difference is listed;
# the exit code is 1 when any differs.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
check=""
if [ "${1:-}" = "--check" ]; then
  check=${2:?usage: output_hashes.sh --check RECORDED_FILE [CORE_BINARY]}
  shift 2
else
  out=${1:?usage: output_hashes.sh OUT_FILE [CORE_BINARY]}
  shift
fi
core=${1:-$root/build/core}
corpus=$root/tests/data
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Preview files must not reach the user's application-data folder.
export LOCALAPPDATA=$work/appdata

# The inputs, flattened into one folder per type with prefixed names.
mkdir -p "$work/in/png" "$work/in/jpg" "$LOCALAPPDATA"
for f in "$corpus"/pngsuite/*.png; do cp "$f" "$work/in/png/suite_$(basename "$f")"; done
for f in "$corpus"/orientation/*.jpg; do cp "$f" "$work/in/jpg/orient_$(basename "$f")"; done
for f in "$corpus"/real/png/*.png; do cp "$f" "$work/in/png/real_$(basename "$f")"; done
for f in "$corpus"/real/apng/*.png; do cp "$f" "$work/in/png/anim_$(basename "$f")"; done
for f in "$corpus"/real/jpg/*.jpg; do cp "$f" "$work/in/jpg/real_$(basename "$f")"; done
if [ -n "${TOLVAR_GATHERED:-}" ]; then
  for f in "$TOLVAR_GATHERED"/png/*.png; do cp "$f" "$work/in/png/gathered_$(basename "$f")"; done
  for f in "$TOLVAR_GATHERED"/jpg/*.jpg; do cp "$f" "$work/in/jpg/gathered_$(basename "$f")"; done
fi
chmod 644 "$work"/in/*/*

# hash_run TYPE LABEL OPTIONS...: one engine run over a fresh copy, then one
# line "LABEL NAME SHA256" per file.
hash_run() {
  local type=$1 label=$2
  shift 2
  rm -rf "$work/run"
  cp -r "$work/in/$type" "$work/run"
  local code=0
  "$core" -run "$@" "$work/run" || code=$?
  echo "$label exit-code $code"
  (cd "$work/run" && LC_ALL=C ls -1 | while read -r name; do
    echo "$label $name $(sha256sum <"$name" | cut -d' ' -f1)"
  done)
}

all_runs() {
  for level in 0 1 2 3 4; do
    hash_run png "png-s$level-lossless" "-png-s$level" -l
    hash_run png "png-s$level-default" "-png-s$level"
    hash_run jpg "jpg-s$level-lossless" "-jpg-s$level" -l
    hash_run jpg "jpg-s$level-default" "-jpg-s$level"
  done
}

if [ -z "$check" ]; then
  all_runs >"$out"
  echo "$(wc -l <"$out") hashes written to $out"
  exit 0
fi
all_runs >"$work/now"
if diff -u "$check" "$work/now" >"$work/diff"; then
  echo "all $(wc -l <"$work/now") hashes match"
else
  grep '^[-+][^-+]' "$work/diff" || true
  echo "outputs differ" >&2
  exit 1
fi
