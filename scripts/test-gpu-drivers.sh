#!/usr/bin/env bash
# The GPU driver suite: the program's GL calls and shaders on the real GL drivers of the GPUs
# in tests/gpu-drivers/cases.tsv, run with no GPU through Mesa's drm-shim (ctest label
# gpu-drivers, built in build/ with LUMADEL_GPU_DRIVERS on).
# In a Debian 13 (trixie) system it installs what it needs there and runs the cases of that
# system's architecture; on amd64 with the Intel shim too, which no package ships
# (scripts/support/build-intel-shim.sh builds it once). Anywhere else, or for another architecture,
# it runs itself in a fresh Debian 13 system made by scripts/test-on-debian.sh (of another
# architecture under qemu-user).
#   test-gpu-drivers.sh               the cases of this system's architecture
#   test-gpu-drivers.sh --arch ARCH   those of Debian's architecture ARCH (arm64, amd64)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
source scripts/lib/apt-sources.sh

arch=$(dpkg --print-architecture)
wanted=$arch
if [ "${1:-}" = --arch ]; then
  wanted=${2:?test-gpu-drivers.sh: --arch needs an architecture}
fi
if [ "$(running_release)" != trixie ] || [ "$wanted" != "$arch" ]; then
  exec bash scripts/test-on-debian.sh trixie --arch "$wanted" bash scripts/test-gpu-drivers.sh
fi

install_missing "${build_packages[@]}" "${gpu_driver_packages[@]}"

intel_shim=
if [ "$arch" = amd64 ]; then
  intel_shim=$(bash scripts/support/build-intel-shim.sh | tail -n 1)
fi
cmake -S . -B build -DLUMADEL_BUILD_TESTS=ON -DLUMADEL_GPU_DRIVERS=ON \
  -DLUMADEL_INTEL_SHIM="$intel_shim" -DLUMADEL_WERROR="${LUMADEL_WERROR:-OFF}"
# Only what the suite runs: under emulation, building every test would take minutes more.
cmake --build build -j "$(nproc)" --target lumadel lumadel-shader-check gpu_drivers_test
ctest --test-dir build -L gpu-drivers --output-on-failure --no-tests=error -j "$(nproc)"
