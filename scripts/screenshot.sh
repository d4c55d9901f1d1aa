#!/usr/bin/env bash
# Runs the built program on a private virtual display for a few seconds and saves a PNG
# of its window; with no arguments it refreshes the picture in the README.
#   screenshot.sh [OUTPUT.png] [SECONDS] [BUILD_DIR]
# OUTPUT.png and BUILD_DIR are the caller's paths.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/lib/packages.sh
source scripts/lib/virtual-display.sh

[ $# -le 3 ] && [[ ${2:-3} =~ ^[0-9]+$ ]] ||
  { echo "usage: screenshot.sh [OUTPUT.png] [SECONDS] [BUILD_DIR]" >&2; exit 2; }
output=$root/docs/lumadel.png build=$root/build seconds=${2:-3}
[ -z "${1:-}" ] || output=$(cd "$OLDPWD" && realpath -m -- "$1")
[ -z "${3:-}" ] || build=$(cd "$OLDPWD" && realpath -m -- "$3")

install_missing "${build_packages[@]}" "${headless_packages[@]}"
[ -x "$build/lumadel" ] ||
  { cmake -S "$root" -B "$build" && cmake --build "$build" --target lumadel; }

start_virtual_display
program=
trap 'kill $program "$virtual_display_pid" 2>/dev/null; wait 2>/dev/null' EXIT
(cd "$build" && exec ./lumadel) &
program=$!
# The seconds count from the first drawing: a slow machine (or an emulated one, where the
# first frame takes seconds) waits for its window to show more than one colour, for up
# to five minutes, which only a hang reaches.
picture=$(mktemp)
trap 'kill $program "$virtual_display_pid" 2>/dev/null; wait 2>/dev/null; rm -f "$picture"' EXIT
for _ in $(seq 3000); do
  kill -0 "$program" 2>/dev/null || break
  xwd -silent -name Lumadel 2>/dev/null | xwdtopnm 2>/dev/null > "$picture" || true
  [ "$(ppmhist -noheader "$picture" 2>/dev/null | wc -l)" -gt 1 ] && break
  sleep 0.1
done
sleep "$seconds"
kill -0 "$program" 2>/dev/null || { echo "lumadel ended early" >&2; exit 1; }
mkdir -p "$(dirname "$output")"
xwd -silent -name Lumadel | xwdtopnm 2>/dev/null | pnmtopng > "$output"
echo "Screenshot: $output"
