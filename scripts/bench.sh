#!/usr/bin/env bash
# Measures the program's frame, start-up and memory beside two fixed-function references,
# the same scene unlit and lit by light 0, on a private Xvfb (Mesa llvmpipe, 600x600), and
# the Windows build's frame under Wine beside the native one, and the frame's cost as the
# window grows, and prints the results as Markdown tables.
#   bench.sh        all of it
#   bench.sh sizes  the frame's cost at each window size only
# Wall-clock figures are medians of alternating runs; instruction counts come from
# callgrind with llvmpipe single-threaded and the shader cache off, and repeat exactly. This
# script runs the programs and hands their raw figures to tools/benchtable.py, which does
# the arithmetic and makes the tables.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
source scripts/lib/virtual-display.sh
mode=${1:-all}
case "$mode" in
  all | sizes) ;;
  *) echo "usage: bench.sh [sizes]" >&2; exit 2 ;;
esac

install_missing "${build_packages[@]}" valgrind xvfb python3
[ "$mode" = sizes ] || install_missing "${windows_test_packages[@]}"
cmake -S . -B build >/dev/null
cmake --build build --target lumadel_bench -j "$(nproc)" >/dev/null
if [ "$mode" = all ]; then
  bash scripts/build-windows.sh >/dev/null
  scripts/support/wine.sh --prepare-prefix
fi
# A screen that holds the largest window measured.
start_virtual_display 1920x1200x24
root=$(pwd)
figures=$(mktemp -d)
trap 'kill "$virtual_display_pid" 2>/dev/null
      rm -rf "$figures"
      [ "$mode" = sizes ] || "$root/scripts/support/wine.sh" --stop' EXIT
cd build
bench=./bench/lumadel_bench
runs=5

# Callgrind's instruction total for a run of the benchmark driver.
instructions() {
  local out
  out=$(mktemp)
  LP_NUM_THREADS=0 MESA_SHADER_CACHE_DISABLE=true \
    valgrind --tool=callgrind --callgrind-out-file="$out" "$bench" "$@" >/dev/null 2>&1
  awk '$1 == "summary:" || $1 == "totals:" { print $2; exit }' "$out"
  rm -f "$out"
}
# A frame's figures: the totals of a short and a long run of KIND [SIZE].
frame_instructions() {
  local frames
  for frames in 20 120; do
    printf 'instructions\tframes\t%s\t%s\t%s\t%s\n' "$1" "${2:--}" "$frames" \
      "$(instructions frames "$1" "$frames" ${2:+"$2"})"
  done
}

# The frame's instructions as the window grows, each kind at each size; the counts do not
# depend on the machine's load, so they run side by side, and are handed on in order, the
# first size first.
sizes=(600x600 1200x1200 1920x1080)
size_figures() {
  local size kind pids=()
  for size in "${sizes[@]}"; do
    for kind in toon unlit lit; do
      frame_instructions "$kind" "$size" >"$figures/$kind-$size" &
      pids+=($!)
    done
  done
  wait "${pids[@]}"
  for size in "${sizes[@]}"; do
    cat "$figures/toon-$size" "$figures/unlit-$size" "$figures/lit-$size"
  done
}

machine() {
  printf 'machine\t%s\t%s\t%s\n' "$(lscpu | sed -n 's/^Model name: *//p')" "$(nproc)" \
    "$(date -u +%Y-%m-%d)"
}

if [ "$mode" = sizes ]; then
  { machine; $bench fps 1 10 | grep '^renderer'; size_figures; } >"$figures/all"
  python3 -B "$root/tools/benchtable.py" sizes <"$figures/all"
  exit 0
fi

# Wall clock: frames per second of each run, kinds alternating inside one process.
fps_figures() { $bench fps "$runs" 2000; }

# Wall clock: process start to the first swapped frame, program and reference alternating.
startup_figures() {
  local kind start
  for _ in $(seq "$runs"); do
    for kind in toon unlit lit; do
      start=$(date +%s%N)
      $bench startup "$kind" >/dev/null
      printf 'startup\t%s\t%s\t%s\n' "$kind" "$start" "$(date +%s%N)"
    done
  done
}

# Instruction counts at the program's own window size.
instruction_figures() {
  local kind
  for kind in toon unlit lit clear; do
    frame_instructions "$kind"
  done
  for kind in toon unlit lit; do
    printf 'instructions\tstartup\t%s\t%s\n' "$kind" "$(instructions startup "$kind")"
  done
}

# The Windows build under Wine and the native program, taking turns: the same driver, scene
# and window, frames per second of the toon frame.
turn_figures() {
  for _ in $(seq "$runs"); do
    $bench fps 1 2000 | sed 's/^/turns\tnative\t/'
    (cd ../build-windows &&
       ../scripts/support/wine.sh bench/lumadel_bench.exe fps 1 2000 2>/dev/null) |
      sed 's/^/turns\twine\t/'
  done
}

{
  machine
  fps_figures
  startup_figures
  instruction_figures
  $bench memory
  size_figures
  turn_figures
} >"$figures/all"
python3 -B "$root/tools/benchtable.py" all <"$figures/all"
