#!/usr/bin/env bash
# dialog_screenshots.sh [DIR]: pictures of the language dialog, the message
# dialog and the About box (built-in and English texts) under Xvfb, written
# to DIR (default build/screenshots).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/screenshots}")
mkdir -p "$out"
scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release -DKELTO_SANITIZE=OFF -DKELTO_BUILD_CLI=ON -DKELTO_BUILD_TESTS=ON -DKELTO_BUILD_BENCH=ON
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
KELTO_SCREENSHOT_DIR=$out QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" \
  build/release/kelto_gui_tests --gtest_filter='DialogScreenshots.*'
ls -1 "$out"/*.png
