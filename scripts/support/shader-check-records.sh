#!/usr/bin/env bash
# The shader check's records of one architecture's cases (tools/gpu/gpu.py check) for the
# pair in FOLDER, on this machine's own drivers, on stdout: what check-shaders.sh reports
# from, here or in its kept Debian 13 system. The cases of the machine's architecture have
# what they need installed; another's run under qemu-user, where that architecture's
# drivers are installed beside the machine's and LUMADEL_SHADER_CHECK_HARNESS names a
# harness built for it. The harness is built once, in LUMADEL_SHADER_CHECK_BUILD (default
# build-shader-check/), unless LUMADEL_SHADER_CHECK_HARNESS names one.
#   shader-check-records.sh ARCH FOLDER
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/emulation.sh
source scripts/lib/gpu-system.sh

[ $# -eq 2 ] && [ -d "$(cd "$OLDPWD" && realpath -m -- "$2")" ] ||
  { echo "usage: shader-check-records.sh ARCH FOLDER" >&2; exit 2; }
arch=$1
folder=$(cd "$OLDPWD" && realpath -- "$2")

if [ "$arch" = "$(dpkg --print-architecture)" ]; then
  install_missing "${build_packages[@]}" "${drm_shim_packages[@]}" >&2
else
  emulate_cpu "$arch"
fi
# Paths in the environment, as those on the command line, are the caller's.
if [ -n "${LUMADEL_SHADER_CHECK_HARNESS:-}" ]; then
  harness=$(cd "$OLDPWD" && realpath -- "$LUMADEL_SHADER_CHECK_HARNESS")
else
  build=$(cd "$OLDPWD" && realpath -m -- "${LUMADEL_SHADER_CHECK_BUILD:-$PWD/build-shader-check}")
  harness=$(build_tool lumadel-shader-check "$build" -DLUMADEL_BUILD_BENCHMARK=OFF)
fi
# The Intel shim, which no package ships, is found or built once before the runs start.
use_intel_shim "$arch"
python3 tools/gpu/gpu.py check "$arch" "$folder" "$harness"
