#!/usr/bin/env bash
# Runs the built program on a private virtual display for a few seconds and saves a PNG
# of its window; with no arguments it refreshes the picture in the README.
#   scripts/screenshot.sh [OUTPUT.png] [SECONDS] [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
output=$(realpath -m "${1:-$root/docs/lumadel.png}")
seconds=${2:-3}
build=$(realpath -m "${3:-$root/build}")
source "$root/scripts/packages.sh"
source "$root/scripts/virtual-display.sh"

install_missing "${build_packages[@]}" "${headless_packages[@]}"
[ -x "$build/lumadel" ] || { cmake -S "$root" -B "$build" && cmake --build "$build" --target lumadel; }

start_virtual_display
program=
trap 'kill $program "$virtual_display_pid" 2>/dev/null; wait 2>/dev/null' EXIT
(cd "$build" && exec ./lumadel) &
program=$!
sleep "$seconds"
kill -0 "$program" 2>/dev/null || { echo "lumadel ended early" >&2; exit 1; }
mkdir -p "$(dirname "$output")"
xwd -silent -name Lumadel | xwdtopnm 2>/dev/null | pnmtopng > "$output"
echo "Screenshot: $output"
