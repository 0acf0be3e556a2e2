#!/usr/bin/env bash
# Usage: ./marvik.sh [PATH...]
# Installs what is missing, builds the engine and the desktop front-end, and
# starts the front-end with the given files and folders in its list. (The
# front-end's sources live in marvik/, hence the ".sh" of this command.)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
TOLVAR_TARGET="core marvik" "$root/scripts/setup.sh"
exec "${TOLVAR_BUILD_DIR:-$root/build}/marvik" "$@"
