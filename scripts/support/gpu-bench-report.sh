#!/usr/bin/env bash
# bench-gpu.sh's report, on this Debian 13 system's own drivers under Mesa's drm-shim: for
# every GPU case of CASES (a table in the GPU table's form) of this machine's architecture,
# the driver's instructions and registers of the toon program's shaders beside those of the
# lit fixed-function reference's, as a Markdown table after a line that names the machine,
# Debian and Mesa. Inside a fresh system it is also left in /out/gpu-shaders.md.
#   gpu-bench-report.sh CASES
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/gpu-system.sh

[ $# -eq 1 ] || { echo "usage: gpu-bench-report.sh CASES" >&2; exit 2; }
# CASES is the caller's.
cases=$(cd "$OLDPWD" && realpath -- "$1")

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
