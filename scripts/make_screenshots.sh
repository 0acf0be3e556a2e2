#!/usr/bin/env bash
# Usage: scripts/make_screenshots.sh
# Makes the README's pictures of the front-end again: runs the front-end's
# tests that save them (MARVIK_SCREENSHOTS) under Xvfb, or on the offscreen
# platform when xvfb-run is missing, and copies them into docs/. The build
# folder (default build/, or TOLVAR_BUILD_DIR) must be configured with the
# tests (./check does that).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TOLVAR_BUILD_DIR:-$root/build}
shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
cmake --build "$build" -j2 --target core test_marvik >/dev/null
cases=(real_run_shrinks_files_and_reports english_mode_leaves_no_text_untranslated preview_of_a_jpeg)
if command -v xvfb-run >/dev/null; then
  MARVIK_SCREENSHOTS=$shots QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1600x1000x24" \
    "$build/tests/test_marvik" "${cases[@]}" >/dev/null
else
  MARVIK_SCREENSHOTS=$shots QT_QPA_PLATFORM=offscreen "$build/tests/test_marvik" "${cases[@]}" >/dev/null
fi
cp "$shots/after-run-en.png" "$root/docs/marvik-after-run.png"
cp "$shots/after-run-zh.png" "$root/docs/marvik-after-run-zh.png"
cp "$shots/dialog-original.png" "$root/docs/marvik-preview-original.png"
cp "$shots/dialog-lossy.png" "$root/docs/marvik-preview-lossy.png"
echo "docs/marvik-after-run.png, docs/marvik-after-run-zh.png, docs/marvik-preview-*.png made again"
