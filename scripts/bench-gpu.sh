#!/usr/bin/env bash
# What each GPU's driver makes of the frame's shaders: for every GPU case (the GPU layer's,
# tools/gpu/) of this machine's architecture, the instructions and registers of the toon
# program's vertex and fragment shaders beside those of the shaders that the driver
# generates for the lit fixed-function reference, as the driver itself reports them through
# GL_KHR_debug, printed as a Markdown table. The drivers
# run under Mesa's drm-shim in a Debian 13 (trixie) system; anywhere else the script runs
# itself in a fresh one made by scripts/test-on-debian.sh, and the report is also left in
# build-trixie/gpu-shaders.md (build-trixie-ARCH/ for another architecture).
#   bench-gpu.sh [--arch ARCH] [CASES]
#     --arch ARCH  the cases of Debian's architecture ARCH (arm64, say), in a fresh system
#                  of it under qemu-user
#     CASES        a table of GPU cases in the form of tools/gpu/cases.tsv (default
#                  that one)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/lib/packages.sh
source scripts/lib/apt-sources.sh
source scripts/lib/gpu-system.sh
wanted_arch=
if [ "${1:-}" = --arch ]; then
  wanted_arch=${2:?bench-gpu.sh: --arch needs an architecture}
  shift 2
fi
cases=${1:-tools/gpu/cases.tsv}

if [ -n "$wanted_arch" ] && [ "$wanted_arch" != "$(dpkg --print-architecture)" ]; then
  exec bash scripts/test-on-debian.sh trixie --arch "$wanted_arch" \
    bash scripts/bench-gpu.sh "$cases"
fi
if [ "$(running_release)" != trixie ]; then
  exec bash scripts/test-on-debian.sh trixie bash scripts/bench-gpu.sh "$cases"
fi

arch=$(dpkg --print-architecture)
install_missing "${build_packages[@]}" "${drm_shim_packages[@]}"
# A build folder of its own, so that the tests' build stays as it was configured.
cmake -S . -B build/gpu-bench -DLUMADEL_BUILD_TESTS=OFF >/dev/null
cmake --build build/gpu-bench --target lumadel_gpu_shader_stats -j "$(nproc)" >/dev/null

use_intel_shim "$arch" "$cases"
# Each case as the GPU layer runs it (tools/gpu/gpubench.py), with the driver forced
# besides, so that a driver that cannot use the shim fails rather than EGL falling back to
# llvmpipe.
table=$(python3 tools/gpu/gpu.py bench --table "$cases" "$arch" \
  build/gpu-bench/bench/lumadel_gpu_shader_stats build/gpu-bench)
report=$(
  echo "Machine: $(lscpu | sed -n 's/^Model name: *//p'), $arch;" \
    "Debian $(cat /etc/debian_version);" \
    "Mesa $(dpkg-query -W -f='${Version}' libgl1-mesa-dri); $(date -u +%Y-%m-%d)"
  echo
  echo "$table"
)
echo "$report"
if [ -d /out ]; then
  echo "$report" >/out/gpu-shaders.md
fi
