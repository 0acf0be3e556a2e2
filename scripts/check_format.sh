#!/usr/bin/env bash
# Fails when any C++ file of the tree differs from what .clang-format makes
# of it, and names the files. Installs clang-format when it is missing.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
command -v clang-format >/dev/null ||
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang-format >/dev/null
mapfile -t files < <(git ls-files 'core/*.cpp' 'core/*.h' 'marvik/*.cpp' 'marvik/*.h' 'console/*.cpp' 'console/*.h' \
  'tests/*.cpp' 'tests/*.h' \
  'bench/*.cpp' 'bench/*.h')
if ! clang-format --dry-run --Werror "${files[@]}" 2>/dev/null; then
  echo "not formatted (run clang-format -i on them):" >&2
  for f in "${files[@]}"; do
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || echo "  $f" >&2
  done
  exit 1
fi
