#!/usr/bin/env bash
# show-gpu-code.sh's report (tools/gpu/gpu.py code) on this machine's own drivers, here or
# in its kept Debian 13 system: installs what the cases need, builds the GPU benchmark's
# tool and the shader check's harness once in LUMADEL_GPU_CODE_BUILD (default
# build-gpu-code/), finds or builds the Intel shim where ARCH's cases take it, and prints the
# code of the pair in FOLDER on the cases named; with --compare, the figures of both pairs on
# every case and the code of EDITED as a diff from FOLDER's on those named. NAME is how the
# report names a folder (default its path).
#   gpu-code-report.sh ARCH FOLDER [--compare EDITED] [--folder-name NAME]
#                      [--compare-name NAME] [CASE...]
# Exit status: the report's (0; 1 when a case named showed nothing or the pair did not
# compile or link on a case); 2 on bad usage; 3 when what the cases need could not be
# installed or built.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/gpu-system.sh

usage() {
  echo "usage: gpu-code-report.sh ARCH FOLDER [--compare EDITED] [--folder-name NAME]" \
    "[--compare-name NAME] [CASE...]" >&2
  exit 2
}
[ $# -ge 2 ] || usage
# Folders named are the caller's.
arch=$1 folder=$(cd "$OLDPWD" && realpath -m -- "$2")
shift 2
options=(--folder-name "$folder") cases=()
while [ $# -gt 0 ]; do
  case "$1" in
    --compare)
      [ $# -ge 2 ] || usage
      options+=(--compare "$(cd "$OLDPWD" && realpath -m -- "$2")"); shift 2 ;;
    --folder-name | --compare-name)
      [ $# -ge 2 ] || usage
      options+=("$1" "$2"); shift 2 ;;
    -*) echo "gpu-code-report.sh: unknown option $1" >&2; usage ;;
    *) cases+=("$1"); shift ;;
  esac
done

install_missing "${build_packages[@]}" "${drm_shim_packages[@]}" >&2 || exit 3
build=${LUMADEL_GPU_CODE_BUILD:-$PWD/build-gpu-code}
tool=$(build_tool lumadel_gpu_shader_stats "$build" -DLUMADEL_BUILD_BENCHMARK=ON) || exit 3
# The shader check's harness says first whether the pair builds on each case.
harness=$(build_tool lumadel-shader-check "$build") || exit 3
use_intel_shim "$arch" >&2 || exit 3
python3 tools/gpu/gpu.py code "$arch" "$tool" "$folder" --harness "$harness" "${options[@]}" \
  "${cases[@]}"
