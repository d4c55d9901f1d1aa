#!/usr/bin/env bash
# The machine code that each GPU's real GL driver makes of a shader pair, with no GPU
# present: the drivers of the GPU table run under Mesa's drm-shim, as for the shader check,
# and the GPU benchmark's tool (bench/gpu_shader_stats.cpp) compiles the pair and draws the
# program's frame on each case named, with the variables that make its driver print its
# code; the GPU layer reads it back (tools/gpu/gpucode.py).
#   show-gpu-code.sh [--arch ARCH] [--compare EDITED] [FOLDER] [CASE...]
#     FOLDER          holds toon-vert.txt and toon-frag.txt (default: data/, the shipped pair)
#     CASE            a case's name in the GPU table (tools/gpu/cases.tsv)
#     --arch ARCH     the cases of ARCH (amd64, arm64; default: the machine's own)
#     --compare EDITED  another folder with a pair: the counts of both pairs on every case
#                     of ARCH, and the code of both on the cases named
# For each case named, a section per stage, vertex then fragment: the variant in use, as the
# GPU benchmark's statistics reader picks it, in the driver's own disassembly, after its
# instruction and register counts. Where a driver prints no code, it says so and gives the
# counts. Without cases (and without --compare), the cases of ARCH and whether each driver
# can show its code.
# Exit status 0; 1 when a case named showed nothing (its line says why); 2 on bad usage; 3
# when the cases could not run here (the command that installs what they need, or that
# runs them as root, is printed).
# Where it runs is the shader check's (scripts/lib/gpu-system.sh): on Debian 13 the
# machine's drivers, installed as root; elsewhere its kept Debian 13 system, as root.
#
#   show-gpu-code.sh --here ARCH FOLDER EDITED|- [CASE...]   (inside such a system)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/apt-sources.sh"
source "$root/scripts/lib/emulation.sh"
source "$root/scripts/lib/packages.sh"
source "$root/scripts/lib/gpu-system.sh"

gpu=(python3 "$root/tools/gpu/gpu.py")

# The code of the cases, on this machine's own drivers.
show_here() {
  local arch=$1 folder=$2 edited=$3 tool
  shift 3
  install_missing "${build_packages[@]}" "${drm_shim_packages[@]}" >&2 || return 3
  tool=$(build_tool lumadel_gpu_shader_stats "${LUMADEL_GPU_CODE_BUILD:-$root/build-gpu-code}" \
    -DLUMADEL_BUILD_BENCHMARK=ON) || return 3
  use_intel_shim "$arch" >&2 || return 3
  local compare=()
  [ "$edited" = - ] || compare=(--compare "$edited" --compare-name "${edited_name:-$edited}")
  "${gpu[@]}" code "$arch" "$tool" "$folder" --folder-name "${folder_name:-$folder}" \
    "${compare[@]}" "$@"
}

if [ "${1:-}" = --here ]; then
  folder_name=${LUMADEL_FOLDER_NAME:-} edited_name=${LUMADEL_EDITED_NAME:-}
  show_here "${@:2}"
  exit
fi

arch=$(dpkg --print-architecture) edited=''
while [ $# -gt 0 ]; do
  case "$1" in
    --arch) arch=${2:?show-gpu-code.sh: --arch needs an architecture}; shift 2 ;;
    --compare) edited=${2:?show-gpu-code.sh: --compare needs a folder}; shift 2 ;;
    -*) echo "show-gpu-code.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
# The first word is FOLDER when it names a folder, else the first case.
folder_name=data/
if [ $# -gt 0 ] && [ -d "$1" ]; then
  folder_name=$1
  shift
fi
folder=$(realpath "${folder_name/#data\//$root/data}")
for pair in "$folder" ${edited:+"$edited"}; do
  for file in toon-vert.txt toon-frag.txt; do
    [ -f "$pair/$file" ] || { echo "show-gpu-code.sh: no $file in $pair" >&2; exit 2; }
  done
done
install_missing python3 >&2
# The table's reader checks the names, and without cases lists them; no driver runs.
if [ -z "$edited" ]; then
  "${gpu[@]}" code "$arch" - "$folder" "$@" --check-only || exit 2
  [ $# -gt 0 ] || exit 0
fi

rerun="${rerun_prefix}bash $0${arch:+ --arch $arch}${edited:+ --compare $edited} $folder_name${*:+ $*}"
machine_arch=$(dpkg --print-architecture)
if [ "$arch" = "$machine_arch" ] && [ "$(running_release)" = "$gpu_release" ]; then
  lacking=$(missing_packages "${build_packages[@]}" "${drm_shim_packages[@]}")
  [ ${#as_root[@]} -eq 0 ] || [ -z "$lacking" ] || gpu_needs_root "$lacking" "$rerun"
  status=0
  show_here "$arch" "$folder" "${edited:+$(realpath "$edited")}${edited:--}" "$@" || status=$?
  exit "$status"
fi
if [ "$arch" != "$machine_arch" ] && ! can_emulate "$arch"; then
  echo "show-gpu-code.sh: this machine cannot run $arch programs; qemu-user-static can" >&2
  exit 3
fi
if [ ${#as_root[@]} -gt 0 ]; then
  echo "show-gpu-code.sh: the $arch cases run in a Debian 13 system, as root: $rerun" >&2
  exit 3
fi

# In the kept Debian 13 system: the pairs go in, the report and its status come out.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/pairs/folder" "$stage/out"
cp "$folder/toon-vert.txt" "$folder/toon-frag.txt" "$stage/pairs/folder/"
inner=/in/pairs/folder
if [ -n "$edited" ]; then
  mkdir -p "$stage/pairs/edited"
  cp "$edited/toon-vert.txt" "$edited/toon-frag.txt" "$stage/pairs/edited/"
  inner="$inner /in/pairs/edited"
else
  inner="$inner -"
fi
in_gpu_system "$arch" "$stage/pairs" "$stage/out" '' \
  "status=0; LUMADEL_FOLDER_NAME=$(printf %q "$folder_name") \
   LUMADEL_EDITED_NAME=$(printf %q "$edited") \
   bash $kept/scripts/show-gpu-code.sh --here $arch $inner $(printf '%q ' "$@") \
   > /out/report || status=\$?; echo \$status > /out/status" ||
  { echo "show-gpu-code.sh: the $arch cases could not run" >&2; exit 3; }
cat "$stage/out/report"
exit "$(cat "$stage/out/status")"
