#!/usr/bin/env bash
# Runs the built program on a private virtual display for a few seconds and saves a PNG
# of its window: scripts/screenshot.sh OUTPUT.png [SECONDS] [BUILD_DIR]
set -euo pipefail
output=$(realpath -m "${1:?usage: screenshot.sh OUTPUT.png [SECONDS] [BUILD_DIR]}")
seconds=${2:-3}
build=$(realpath "${3:-$(dirname "$0")/../build}")

# -displayfd picks a free display and reports it once the server is ready.
exec {ready}<> <(:)
Xvfb -displayfd "$ready" -screen 0 800x800x24 -nolisten tcp >/dev/null 2>&1 &
server=$!
read -r -u "$ready" number
exec {ready}<&-
export DISPLAY=":$number"
trap 'kill "$program" "$server" 2>/dev/null; wait 2>/dev/null' EXIT

(cd "$build" && exec ./lumadel) &
program=$!
sleep "$seconds"
kill -0 "$program" 2>/dev/null || { echo "lumadel ended early" >&2; exit 1; }
xwd -silent -name Lumadel | xwdtopnm 2>/dev/null | pnmtopng > "$output"
echo "Screenshot: $output"
