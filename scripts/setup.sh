#!/usr/bin/env bash
# Installs the Debian packages of packages.txt that are missing, then
# configures and builds into build/ (Release). Extra arguments go to cmake's
# configure step; TOLVAR_TARGET names the targets to build (separated by
# spaces; all when unset). Quiet unless
# something fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
missing=()
while read -r pkg _; do
  case "$pkg" in ''|'#'*) continue;; esac
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done < "$root/packages.txt"
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages (run as root to install): ${missing[*]}" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}" >&2
  apt-get update -qq >/dev/null
  # The tests need some programs that come with services (the batch test
  # runs its own ssh servers on loopback ports): Debian's policy-rc.d hook
  # keeps any service from being started by this install.
  policy=/usr/sbin/policy-rc.d
  own_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod 755 "$policy" && own_policy=1
  fi
  status=0
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
    status=$?
  [ "$own_policy" -eq 0 ] || rm -f "$policy"
  [ "$status" -eq 0 ] || exit "$status"
fi
build=${TOLVAR_BUILD_DIR:-$root/build}
# Older builds kept the engine libraries in build/core, where the program
# now goes.
[ ! -d "$build/core" ] || rm -rf "$build/core"
[ ! -d "$build/marvik" ] || rm -rf "$build/marvik"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "$@" >"$log" 2>&1 ||
   ! cmake --build "$build" -j"$(nproc)" ${TOLVAR_TARGET:+--target $TOLVAR_TARGET} >>"$log" 2>&1; then
  cat "$log" >&2
  echo "build failed" >&2
  exit 1
fi
