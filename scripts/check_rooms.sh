#!/usr/bin/env bash
# Fails when rooms of the engine include each other round a loop (two rooms
# that include each other, or a longer ring). A room is a folder of core/;
# a folder inside a room (core/codec/deflate, core/jpg/encoder_kit) is a
# room of its own. The build already refuses an include of a room that a
# library does not link; this check also catches a loop that the link
# lists would let through, and names the rooms on it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# One line "INCLUDED INCLUDER" per include that crosses from one room to another.
edges=$(find core -name '*.h' -o -name '*.cpp' | LC_ALL=C sort | while read -r file; do
  from=$(dirname "$file")
  sed -n 's/^#include "\(core\/.*\)\/[^/]*"$/\1/p' "$file" | while read -r to; do
    [ "$to" != "$from" ] && echo "$to $from"
  done
done | LC_ALL=C sort -u)

if ! loops=$(printf '%s\n' "$edges" | tsort 2>&1 >/dev/null); then
  echo "include loop between rooms of core/:" >&2
  printf '%s\n' "$loops" | sed -n 's/^tsort: //p' >&2
  exit 1
fi
echo "$(printf '%s\n' "$edges" | wc -l) include edges between rooms, no loop"
