#!/usr/bin/env bash
# Runs the built program on a private virtual display for a few seconds and saves a PNG
# of its window: scripts/screenshot.sh OUTPUT.png [SECONDS] [BUILD_DIR]
set -euo pipefail
output=$(realpath -m "${1:?usage: screenshot.sh OUTPUT.png [SECONDS] [BUILD_DIR]}")
seconds=${2:-3}
build=$(realpath "${3:-$(dirname "$0")/../build}")

source "$(dirname "$0")/virtual-display.sh"
start_virtual_display
trap 'kill "$program" "$virtual_display_pid" 2>/dev/null; wait 2>/dev/null' EXIT

(cd "$build" && exec ./lumadel) &
program=$!
sleep "$seconds"
kill -0 "$program" 2>/dev/null || { echo "lumadel ended early" >&2; exit 1; }
xwd -silent -name Lumadel | xwdtopnm 2>/dev/null | pnmtopng > "$output"
echo "Screenshot: $output"
