#!/usr/bin/env bash
# screenshots.sh [DIR]: pictures under Xvfb for a person to look at, written
# to DIR (default build/screenshots): the main window (three layouts, a run in
# progress, a log with problem lines, the window in English), the settings
# sheet in both drawings, the language, message and About dialogs, and the
# own controls.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/screenshots}")
mkdir -p "$out"
scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release -DKELTO_SANITIZE=OFF -DKELTO_BUILD_CLI=ON -DKELTO_BUILD_TESTS=ON -DKELTO_BUILD_BENCH=ON
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" \
  build/release/kelto_screenshots "$out"
ls -1 "$out"/*.png
