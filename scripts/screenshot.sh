#!/usr/bin/env bash
# Runs the built program on a private virtual display for a few seconds and saves a PNG
# of its window; with no arguments it refreshes the picture in the README. With --compare,
# it runs the program twice, once with the shipped pair (data/) and once with the pair in
# EDITED, each on a virtual display of its own, and saves one PNG of the two windows side
# by side: the shipped one on the left, the edit's on the right (build/lumadel-compare.png
# unless OUTPUT.png is given).
#   screenshot.sh [OUTPUT.png] [SECONDS] [BUILD_DIR]
#   screenshot.sh --compare EDITED [OUTPUT.png] [SECONDS] [BUILD_DIR]
# EDITED, OUTPUT.png and BUILD_DIR are the caller's paths. An edit whose run prints the GL's
# log (a stage that did not compile or link, which the program then draws without) has
# that log printed and its picture saved all the same, and the script ends with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/lib/packages.sh
source scripts/lib/virtual-display.sh

usage() {
  echo "usage: screenshot.sh [OUTPUT.png] [SECONDS] [BUILD_DIR]" >&2
  echo "       screenshot.sh --compare EDITED [OUTPUT.png] [SECONDS] [BUILD_DIR]" >&2
  exit 2
}
edited=
if [ "${1:-}" = --compare ]; then
  [ $# -ge 2 ] && [ -n "$2" ] || usage
  edited=$(cd "$OLDPWD" && realpath -m -- "$2")
  if [ ! -f "$edited/toon-vert.txt" ] || [ ! -f "$edited/toon-frag.txt" ]; then
    echo "screenshot.sh: $2 holds no toon-vert.txt and toon-frag.txt" >&2
    usage
  fi
  shift 2
fi
[ $# -le 3 ] && [[ ${2:-3} =~ ^[0-9]+$ ]] && [[ ${1:-} != -* ]] || usage
build=$root/build seconds=${2:-3}
[ -z "${3:-}" ] || build=$(cd "$OLDPWD" && realpath -m -- "$3")
output=$root/docs/lumadel.png
[ -z "$edited" ] || output=$build/lumadel-compare.png
[ -z "${1:-}" ] || output=$(cd "$OLDPWD" && realpath -m -- "$1")

install_missing "${build_packages[@]}" "${headless_packages[@]}"
[ -x "$build/lumadel" ] ||
  { cmake -S "$root" -B "$build" && cmake --build "$build" --target lumadel; }

program='' display='' work=$(mktemp -d)
# Ends the program and its display, whichever runs.
stop() {
  [ -z "$program" ] || kill "$program" 2>/dev/null || true
  [ -z "$display" ] || kill "$display" 2>/dev/null || true
  wait 2>/dev/null || true
  program='' display=''
}
trap 'stop; rm -rf "$work"' EXIT

# shoot FOLDER PICTURE [LOG]: runs the program in FOLDER, where it reads its shader pair, on a
# virtual display of its own, and leaves its window's picture in PICTURE (a PPM). The
# program's output goes to LOG where one is given.
shoot() {
  local folder=$1 picture=$2 log=${3:-}
  start_virtual_display
  display=$virtual_display_pid
  (cd "$folder" && { [ -z "$log" ] || exec > "$log" 2>&1; } && exec "$build/lumadel") &
  program=$!
  # The seconds count from the first drawing: a slow machine (or an emulated one, where the
  # first frame takes seconds) waits for its window to show more than one colour, for up
  # to five minutes, which only a hang reaches.
  for _ in $(seq 3000); do
    kill -0 "$program" 2>/dev/null || break
    xwd -silent -name Lumadel 2>/dev/null | xwdtopnm 2>/dev/null > "$picture" || true
    [ "$(ppmhist -noheader "$picture" 2>/dev/null | wc -l)" -gt 1 ] && break
    sleep 0.1
  done
  sleep "$seconds"
  if ! kill -0 "$program" 2>/dev/null; then
    echo "lumadel ended early${log:+ in $folder; it printed:}" >&2
    [ -z "$log" ] || cat "$log" >&2
    exit 1
  fi
  xwd -silent -name Lumadel | xwdtopnm 2>/dev/null > "$picture"
  stop
}

mkdir -p "$(dirname "$output")"
if [ -z "$edited" ]; then
  shoot "$build" "$work/picture.ppm"
  pnmtopng < "$work/picture.ppm" > "$output"
  echo "Screenshot: $output"
  exit 0
fi

# Each run in a folder of its own that holds its pair alone.
mkdir "$work/shipped" "$work/edited"
cp "$root/data/toon-vert.txt" "$root/data/toon-frag.txt" "$work/shipped/"
cp "$edited/toon-vert.txt" "$edited/toon-frag.txt" "$work/edited/"
shoot "$work/shipped" "$work/shipped.ppm" "$work/shipped.log"
shoot "$work/edited" "$work/edited.ppm" "$work/edited.log"
# A white gap of 8 pixels between the two.
pnmpad -right 8 -white "$work/shipped.ppm" | pnmcat -lr - "$work/edited.ppm" |
  pnmtopng > "$output"
echo "Screenshot: $output (left: the shipped pair in data/; right: the edit in $edited)"
# The program prints its support line, and after it only the GL's logs.
status=0
for side in shipped edited; do
  if grep -q -v -x -e 'Graficka kartica podrzava GLSL' -e '' "$work/$side.log"; then
    echo "The $side pair's run printed the GL's log; its picture shows what the program" \
      "drew with what compiled and linked:" >&2
    cat "$work/$side.log" >&2
    status=1
  fi
done
exit "$status"
