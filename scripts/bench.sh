#!/usr/bin/env bash
# Measures the program's frame, start-up and memory beside two fixed-function references,
# the same scene unlit and lit by light 0, on a private Xvfb (Mesa llvmpipe, 600x600), and
# the Windows build's frame under Wine beside the native one, and the frame's cost as the
# window grows, and prints the results as Markdown tables.
#   bench.sh        all of it
#   bench.sh sizes  the frame's cost at each window size only
# Wall-clock figures are medians of alternating runs; instruction counts come from
# callgrind with llvmpipe single-threaded and the shader cache off, and repeat exactly.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
source scripts/lib/virtual-display.sh
mode=${1:-all}
case "$mode" in
  all | sizes) ;;
  *) echo "usage: bench.sh [sizes]" >&2; exit 2 ;;
esac

install_missing "${build_packages[@]}" valgrind xvfb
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
trap 'kill "$virtual_display_pid" 2>/dev/null
      [ "$mode" = sizes ] || "$root/scripts/support/wine.sh" --stop' EXIT
cd build
bench=./bench/lumadel_bench
runs=5

# Ratios to three places; instruction counts repeat exactly, so theirs get five.
ratio() { awk -v a="$1" -v b="$2" -v p="${3:-3}" 'BEGIN { printf "%.*f", p, a / b }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Instruction counts.
instructions() {
  local out
  out=$(mktemp)
  LP_NUM_THREADS=0 MESA_SHADER_CACHE_DISABLE=true \
    valgrind --tool=callgrind --callgrind-out-file="$out" "$bench" "$@" >/dev/null 2>&1
  awk '$1 == "summary:" || $1 == "totals:" { print $2; exit }' "$out"
  rm -f "$out"
}
n1=20 n2=120
frame_instructions() {
  local low high
  low=$(instructions frames "$1" $n1 ${2:+"$2"})
  high=$(instructions frames "$1" $n2 ${2:+"$2"})
  echo $(((high - low) / (n2 - n1)))
}

# The frame's instructions as the window grows, each kind at each size; the counts do not
# depend on the machine's load, so they run side by side.
sizes=(600x600 1200x1200 1920x1080)
size_table() {
  local counts size kind pixels t u l t0 u0 l0 pids=()
  counts=$(mktemp -d)
  for size in "${sizes[@]}"; do
    for kind in toon unlit lit; do
      frame_instructions "$kind" "$size" >"$counts/$kind-$size" &
      pids+=($!)
    done
  done
  wait "${pids[@]}"
  echo "| Window | Pixels | Program | Unlit reference | Lit reference | Program / unlit | Program / lit | Program, × 600 × 600 | Unlit, × 600 × 600 | Lit, × 600 × 600 |"
  echo "|---|---|---|---|---|---|---|---|---|---|"
  for size in "${sizes[@]}"; do
    pixels=$((${size%x*} * ${size#*x}))
    t=$(cat "$counts/toon-$size") u=$(cat "$counts/unlit-$size") l=$(cat "$counts/lit-$size")
    t0=$(cat "$counts/toon-${sizes[0]}") u0=$(cat "$counts/unlit-${sizes[0]}")
    l0=$(cat "$counts/lit-${sizes[0]}")
    echo "| ${size/x/ × } | $pixels | $t | $u | $l | $(ratio "$t" "$u" 5) | $(ratio "$t" "$l" 5) |" \
      "$(ratio "$t" "$t0") | $(ratio "$u" "$u0") | $(ratio "$l" "$l0") |"
  done
  rm -rf "$counts"
}

if [ "$mode" = sizes ]; then
  renderer=$($bench fps 1 10 | awk -F'\t' '$1 == "renderer" { print $2 ", GL " $3 }')
  echo "Machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; $renderer; $(date -u +%Y-%m-%d)"
  echo
  echo "Frame, instructions, by window size:"
  echo
  size_table
  exit 0
fi

# Wall clock: frames per second, kinds alternating inside one process.
fps=$($bench fps "$runs" 2000)
renderer=$(awk -F'\t' '$1 == "renderer" { print $2 ", GL " $3 }' <<<"$fps")
fps_of() { awk -F'\t' -v k="$1" '$1 == "fps" && $2 == k { print $3 }' <<<"$fps"; }

# Wall clock: process start to the first swapped frame, program and reference alternating.
startup_ms() {
  local start end
  start=$(date +%s%N)
  $bench startup "$1" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
toon_starts=() unlit_starts=() lit_starts=()
for _ in $(seq "$runs"); do
  toon_starts+=("$(startup_ms toon)")
  unlit_starts+=("$(startup_ms unlit)")
  lit_starts+=("$(startup_ms lit)")
done
toon_start_ms=$(printf '%s\n' "${toon_starts[@]}" | median)
unlit_start_ms=$(printf '%s\n' "${unlit_starts[@]}" | median)
lit_start_ms=$(printf '%s\n' "${lit_starts[@]}" | median)

# Instruction counts at the program's own window size.
toon_frame=$(frame_instructions toon)
unlit_frame=$(frame_instructions unlit)
lit_frame=$(frame_instructions lit)
clear_frame=$(frame_instructions clear)
toon_startup=$(instructions startup toon)
unlit_startup=$(instructions startup unlit)
lit_startup=$(instructions startup lit)

memory=$($bench memory)
own_allocations=$(awk -F'\t' '$1 ~ /^own/ { print $2 }' <<<"$memory")
all_allocations=$(awk -F'\t' '$1 ~ /^all/ { print $2 }' <<<"$memory")
resident=$(awk -F'\t' '$1 ~ /^resident/ { s = $2; for (i = 3; i <= NF; i++) s = s ", " $i; print s }' <<<"$memory")
by_size=$(size_table)

# The Windows build under Wine and the native program, taking turns: the same driver, scene
# and window, frames per second of the toon frame.
toon_fps() { tr -d '\r' | awk -F'\t' '$1 == "fps" && $2 == "toon" { print $3 }'; }
native_fps=() wine_fps=()
for _ in $(seq "$runs"); do
  native_fps+=("$($bench fps 1 2000 | toon_fps)")
  wine_fps+=("$(cd ../build-windows &&
                ../scripts/support/wine.sh bench/lumadel_bench.exe fps 1 2000 2>/dev/null |
                toon_fps)")
done
native_median=$(printf '%s\n' "${native_fps[@]}" | median)
wine_median=$(printf '%s\n' "${wine_fps[@]}" | median)

cat <<EOT
Machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; $renderer; $(date -u +%Y-%m-%d)

| Measure | Program | Unlit reference | Lit reference | Clear and swap only | Program / unlit | Program / lit |
|---|---|---|---|---|---|---|
| Frame, instructions | $toon_frame | $unlit_frame | $lit_frame | $clear_frame | $(ratio "$toon_frame" "$unlit_frame" 5) | $(ratio "$toon_frame" "$lit_frame" 5) |
| Frame, frames per second (median of $runs) | $(fps_of toon) | $(fps_of unlit) | $(fps_of lit) | $(fps_of clear) | $(ratio "$(fps_of unlit)" "$(fps_of toon)") (time) | $(ratio "$(fps_of lit)" "$(fps_of toon)") (time) |
| Start-up to first frame, instructions | $toon_startup | $unlit_startup | $lit_startup | | $(ratio "$toon_startup" "$unlit_startup" 5) | $(ratio "$toon_startup" "$lit_startup" 5) |
| Start-up to first frame, ms (median of $runs) | $toon_start_ms | $unlit_start_ms | $lit_start_ms | | $(ratio "$toon_start_ms" "$unlit_start_ms") | $(ratio "$toon_start_ms" "$lit_start_ms") |

Clear and swap only, as a share of the unlit reference frame: $(ratio "$clear_frame" "$unlit_frame" 5) (instructions).
Heap allocations after the first frame: by the program's own code $own_allocations; by the whole process, GL driver included, $all_allocations.
Resident memory (KiB) after: $resident.

| Measure | Native (Linux) | Windows build under Wine | Windows / native |
|---|---|---|---|
| Frame, frames per second (median of $runs, taking turns) | $native_median | $wine_median | $(ratio "$native_median" "$wine_median") (time) |

Frame, instructions, by window size:

$by_size
EOT
