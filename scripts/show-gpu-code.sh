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
#     --compare EDITED  another folder with a pair: each stage's instructions, branches and
#                     registers of both pairs on every case of ARCH, and on the cases named
#                     the code of EDITED as a diff from FOLDER's
# For each case named, a section per stage, vertex then fragment: the variant in use, as the
# GPU benchmark's statistics reader picks it, in the driver's own disassembly, after its
# instruction and register counts. Where a driver prints no code, it says so and gives the
# counts. A stage that did not compile, or a pair that did not link, on a case (the shader
# check's harness builds it there first) shows the driver's message, no code and no count.
# Without cases (and without --compare), the cases of ARCH and whether each driver can
# show its code.
# Exit status 0; 1 when a case named showed nothing (its line says why) or the pair did not
# compile or link on a case; 2 on bad usage; 3
# when the cases could not run here (the command that installs what they need, or that
# runs them as root, is printed).
# Where it runs is the shader check's (scripts/lib/gpu-system.sh): on Debian 13 the
# machine's drivers, installed as root; elsewhere its kept Debian 13 system, as root. The
# report itself comes from scripts/support/gpu-code-report.sh, here or in that system.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/apt-sources.sh
source scripts/lib/emulation.sh
source scripts/lib/gpu-system.sh

gpu=(python3 tools/gpu/gpu.py)
usage() {
  echo "usage: show-gpu-code.sh [--arch ARCH] [--compare EDITED] [FOLDER] [CASE...]" >&2
  exit 2
}

arch=$(dpkg --print-architecture) edited=''
while [ $# -gt 0 ]; do
  case "$1" in
    --arch)
      [ $# -ge 2 ] || { echo "show-gpu-code.sh: --arch needs an architecture" >&2; usage; }
      arch=$2; shift 2 ;;
    --compare)
      [ $# -ge 2 ] || { echo "show-gpu-code.sh: --compare needs a folder" >&2; usage; }
      edited=$2; shift 2 ;;
    -*) echo "show-gpu-code.sh: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
done
# The first word is FOLDER when it names a folder, else the first case. Folders named are
# the caller's; the report names them as given.
folder_name=data/ folder=$PWD/data
if [ $# -gt 0 ] && (cd "$OLDPWD" && [ -d "$1" ]); then
  folder_name=$1 folder=$(cd "$OLDPWD" && realpath -- "$1")
  shift
fi
edited_path=''
[ -z "$edited" ] || edited_path=$(cd "$OLDPWD" && realpath -m -- "$edited")
for pair in "$folder" ${edited_path:+"$edited_path"}; do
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

rerun="${rerun_prefix}bash $0${arch:+ --arch $arch}${edited:+ --compare $edited}"
rerun+=" $folder_name${*:+ $*}"
machine_arch=$(dpkg --print-architecture)
# What the report names the pairs.
pair_names=(--folder-name "$folder_name")
compare=()
if [ -n "$edited" ]; then
  pair_names+=(--compare-name "$edited")
  compare=(--compare "$edited_path")
fi
if [ "$arch" = "$machine_arch" ] && [ "$(running_release)" = "$gpu_release" ]; then
  lacking=$(missing_packages "${build_packages[@]}" "${drm_shim_packages[@]}")
  [ ${#as_root[@]} -eq 0 ] || [ -z "$lacking" ] ||
    gpu_needs_root show-gpu-code.sh "$lacking" "$rerun"
  exec bash scripts/support/gpu-code-report.sh "$arch" "$folder" "${compare[@]}" \
    "${pair_names[@]}" "$@"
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
mkdir -p "$stage/pairs/folder"
cp "$folder/toon-vert.txt" "$folder/toon-frag.txt" "$stage/pairs/folder/"
if [ -n "$edited" ]; then
  mkdir -p "$stage/pairs/edited"
  cp "$edited_path/toon-vert.txt" "$edited_path/toon-frag.txt" "$stage/pairs/edited/"
  compare=(--compare /in/pairs/edited)
fi
status=0
in_gpu_system "$arch" "$stage/pairs" '' bash scripts/support/gpu-code-report.sh "$arch" \
  /in/pairs/folder "${compare[@]}" "${pair_names[@]}" "$@" || status=$?
if [ "$status" -eq 125 ]; then
  echo "show-gpu-code.sh: the $arch cases could not run" >&2
  exit 3
fi
exit "$status"
