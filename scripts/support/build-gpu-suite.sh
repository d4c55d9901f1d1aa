#!/usr/bin/env bash
# Builds the GPU driver suite's programs, and what its tests run besides them, in BUILD:
# for this machine's architecture, with the Intel shim where its cases take it (found, or
# built once by build-intel-shim.sh); or cross-built for Debian's architecture ARCH, in a
# fresh Debian 13 system's /in/lumadel (scripts/lib/cross.sh), and packed with the
# architecture's name as BUILD/suite.tar, which unpacks as BUILD in another such system
# (run-gpu-suite.sh runs it there). Installs what the build needs.
#   build-gpu-suite.sh BUILD          for this machine's architecture
#   build-gpu-suite.sh BUILD ARCH     cross-built for ARCH
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/gpu-system.sh

[ $# -ge 1 ] && [ $# -le 2 ] && [ -n "$1" ] ||
  { echo "usage: build-gpu-suite.sh BUILD [ARCH]" >&2; exit 2; }
# BUILD is the caller's.
build=$(cd "$OLDPWD" && realpath -m -- "$1") arch=${2:-$(dpkg --print-architecture)}

# The suite's programs, and what the tests run besides them.
targets=(lumadel lumadel-shader-check gpu_drivers_test lumadel_gpu_shader_stats)
options=(-DLUMADEL_BUILD_TESTS=ON -DLUMADEL_GPU_DRIVERS=ON
         -DLUMADEL_WERROR="${LUMADEL_WERROR:-OFF}")

if [ "$arch" = "$(dpkg --print-architecture)" ]; then
  install_missing "${build_packages[@]}" "${gpu_driver_packages[@]}"
  use_intel_shim "$arch"
  cmake -S . -B "$build" "${options[@]}" -DLUMADEL_INTEL_SHIM="${LUMADEL_INTEL_SHIM:-}"
  # Only what the suite runs.
  cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
  exit 0
fi

source scripts/lib/cross.sh
cross_setup "$arch" python3 "${gpu_driver_build_packages[@]/%/:$arch}"
cmake -S . -B "$build" "${options[@]}" -DCMAKE_TOOLCHAIN_FILE="$cross_toolchain"
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
echo "$arch" > "$build/architecture"
tar -cf "$build/suite.tar" --exclude=suite.tar --exclude="*.o" -C "$(dirname "$build")" \
  "$(basename "$build")"
