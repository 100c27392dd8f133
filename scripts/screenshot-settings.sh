#!/usr/bin/env bash
# screenshot-settings.sh BUILD_DIR OUT_DIR: pictures of the settings sheet in
# its themed and classic drawings, taken under Xvfb.
set -euo pipefail
build=${1:?build folder}
out=${2:?output folder}
mkdir -p "$out"
out=$(cd "$out" && pwd)
KELTO_SCREENSHOT_DIR="$out" QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$build/kelto_gui_tests" --gtest_filter='SetSheetScreenshot.*'
ls "$out"/settings_*.png
