#!/usr/bin/env bash
# Usage: scripts/build_package.sh
# Installs the missing Debian packages of packages.txt, builds into build/
# (Release; TOLVAR_BUILD_DIR names another folder) and makes the Debian
# package there with CPack; prints the .deb's path.
# Install it with: apt install ./build/tolvar_*.deb
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TOLVAR_BUILD_DIR:-$root/build}
# A fresh build folder leaves the test suite out (the package does not need
# it); one that exists keeps the settings it has.
configure=()
[ -f "$build/CMakeCache.txt" ] || configure+=(-DTOLVAR_TESTS=OFF)
TOLVAR_BUILD_DIR=$build "$root/scripts/setup.sh" "${configure[@]}"
cd "$build"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Only this version's package is left, so that a glob finds one file.
rm -f "$build"/tolvar_*.deb
if ! cpack -G DEB >"$log" 2>&1; then
  cat "$log" >&2
  echo "cpack failed" >&2
  exit 1
fi
ls "$build"/tolvar_*.deb
