#!/usr/bin/env bash
# The GL calls that the program makes, as apitrace records them: the real program, with a
# folder's shader pair, runs under `apitrace trace` on a private virtual display (Xvfb)
# until its recording holds eight frames, and is then ended. Printed from `apitrace dump`
# of the recording (tools/framecalls.py): the calls of start-up, in order; those of the
# first frame; and which calls each of the first five frames repeats, with the arguments
# that change from frame to frame. Each call is printed once, with its number in the
# recording and its arguments as the recording holds them, in lines of at most 100 columns:
# a longer call breaks between its arguments, and a value too long for three lines is
# folded, ending with what it leaves out; the report ends by saying how many it folded.
#   trace-frame.sh [--trace FILE] [FOLDER]
#     FOLDER        holds toon-vert.txt and toon-frag.txt (default: data/, the shipped pair)
#     --trace FILE  keeps the recording in FILE, whose `apitrace dump FILE` gives every
#                   value whole
# It builds the program in build/ first (LUMADEL_PROGRAM names a built one to take instead,
# as the tests do). Exit status 0 with the report; 1 when the program
# ended or stopped drawing before its eighth frame (its output is shown); 2 on bad usage.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/lib/packages.sh
source scripts/lib/virtual-display.sh

# The frames recorded, and the first of them that the report reads: the first frame is
# told apart from start-up by the calls that the later ones repeat.
recorded=8 read_frames=5
usage() {
  echo "usage: trace-frame.sh [--trace FILE] [FOLDER]" >&2
  exit 2
}
# Paths on the command line and in LUMADEL_PROGRAM are the caller's.
keep=''
while [ $# -gt 0 ]; do
  case "$1" in
    --trace)
      [ $# -ge 2 ] || { echo "trace-frame.sh: --trace needs a file" >&2; usage; }
      keep=$(cd "$OLDPWD" && realpath -m -- "$2"); shift 2 ;;
    -*) echo "trace-frame.sh: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
done
[ $# -le 1 ] || usage
folder=$root/data
[ $# -eq 0 ] || folder=$(cd "$OLDPWD" && realpath -m -- "$1")
for file in toon-vert.txt toon-frag.txt; do
  [ -f "$folder/$file" ] || { echo "trace-frame.sh: no $file in $folder" >&2; exit 2; }
done

install_missing "${build_packages[@]}" xvfb apitrace python3 >&2
program_file=''
[ -z "${LUMADEL_PROGRAM:-}" ] || program_file=$(cd "$OLDPWD" && realpath -- "$LUMADEL_PROGRAM")
if [ -z "$program_file" ]; then
  cmake -S "$root" -B "$root/build" >/dev/null
  cmake --build "$root/build" --target lumadel -j "$(nproc)" >/dev/null
  program_file=$root/build/lumadel
fi

work=$(mktemp -d)
program='' virtual_display_pid=''
finish() {
  [ -z "$program" ] || kill "$program" 2>/dev/null || true
  [ -z "$virtual_display_pid" ] || kill "$virtual_display_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
cp "$folder/toon-vert.txt" "$folder/toon-frag.txt" "$work/"
trace=$work/lumadel.trace
dump() {
  apitrace dump --color=never "$trace" 2>/dev/null
}

start_virtual_display
# The program reads its pair from the folder it starts in.
(cd "$work" && exec apitrace trace --output="$trace" "$program_file" >"$work/output" 2>&1) &
program=$!
# apitrace writes the recording as the program goes: it is read until it holds the frames.
# The program draws frame after frame, so only its end or a hang keeps them from coming:
# the wait gives up after five minutes, which only a hang reaches.
frames=0
for _ in $(seq 3000); do
  frames=$( (dump || true) | python3 "$root/tools/framecalls.py" swaps)
  [ "$frames" -lt "$recorded" ] || break
  kill -0 "$program" 2>/dev/null || break
  sleep 0.1
done
if [ "$frames" -lt "$recorded" ]; then
  echo "trace-frame.sh: the recording holds $frames frames, not $recorded;" \
    "the program's output:" >&2
  grep -v '^apitrace: ' "$work/output" >&2 || true
  exit 1
fi
kill "$program"
wait "$program" 2>/dev/null || true
program=''
# What the program printed (its support line, the GL's logs), apitrace's own lines left out.
grep -v '^apitrace: ' "$work/output" | sed 's/^/program: /' >&2 || true

[ -z "$keep" ] || cp "$trace" "$keep"
dump | python3 "$root/tools/framecalls.py" report "$read_frames"
