#!/usr/bin/env bash
# The GPU driver suite: the program's GL calls and shaders on the real GL drivers of the GPUs
# in tools/gpu/cases.tsv, run with no GPU through Mesa's drm-shim (ctest label
# gpu-drivers, built in build/ with LUMADEL_GPU_DRIVERS on).
# In a Debian 13 (trixie) system it installs what it needs there and runs the cases of that
# system's architecture; on amd64 with the Intel shim too, which no package ships
# (scripts/support/build-intel-shim.sh builds it once). Anywhere else it runs itself in a
# fresh Debian 13 system made by scripts/test-on-debian.sh. For another architecture, the
# suite is cross-built natively, in a fresh Debian 13 system of this machine's architecture
# (as build-deb.sh --arch builds the package), and run in another such system, to which
# that architecture's drivers and libraries are added (multiarch): there only the suite's
# programs, the drivers they load and the tools that load them run under qemu-user, while
# apt, dpkg, ctest, Python and the display server are the machine's own.
#   test-gpu-drivers.sh                 the cases of this system's architecture
#   test-gpu-drivers.sh --arch ARCH     those of Debian's architecture ARCH (arm64, amd64)
#   test-gpu-drivers.sh --cross-build ARCH
#                                       only the cross build for ARCH: the suite's programs
#                                       in build-gpu-drivers-ARCH/ (a path that a fresh
#                                       system's /in/lumadel holds as well), packed as
#                                       build-gpu-drivers-ARCH/suite.tar for such a system
#   test-gpu-drivers.sh --built DIR     the cases of the suite built in DIR (a cross build
#                                       unpacked here), run without building; a suite of
#                                       another architecture only in a fresh system
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/lib/packages.sh
source scripts/lib/apt-sources.sh
source scripts/lib/emulation.sh
source scripts/lib/gpu-system.sh

arch=$(dpkg --print-architecture)
wanted=$arch built='' cross='' here=''
case "${1:-}" in
  --arch) wanted=${2:?test-gpu-drivers.sh: --arch needs an architecture} ;;
  --built) built=${2:?test-gpu-drivers.sh: --built needs a folder} ;;
  --cross-build) cross=${2:?test-gpu-drivers.sh: --cross-build needs an architecture} ;;
  # Inside the fresh system that --cross-build makes: the cross build itself.
  --cross-here) cross=${2:?} here=yes ;;
  '') ;;
  *) echo "usage: test-gpu-drivers.sh [--arch ARCH | --cross-build ARCH | --built DIR]" >&2
     exit 2 ;;
esac

# The suite's programs, and what the tests run besides them.
targets=(lumadel lumadel-shader-check gpu_drivers_test lumadel_gpu_shader_stats)
configure() {
  cmake -S . -B "$1" -DLUMADEL_BUILD_TESTS=ON -DLUMADEL_GPU_DRIVERS=ON \
    -DLUMADEL_WERROR="${LUMADEL_WERROR:-OFF}" "${@:2}"
}

if [ -n "$here" ]; then
  source scripts/lib/cross.sh
  cross_setup "$cross" python3 "${gpu_driver_build_packages[@]/%/:$cross}"
  configure "build-gpu-drivers-$cross" -DCMAKE_TOOLCHAIN_FILE="$cross_toolchain"
  cmake --build "build-gpu-drivers-$cross" -j "$(nproc)" --target "${targets[@]}"
  echo "$cross" > "build-gpu-drivers-$cross/architecture"
  tar -cf "build-gpu-drivers-$cross/suite.tar" --exclude=suite.tar --exclude="*.o" \
    "build-gpu-drivers-$cross"
  exit 0
fi
if [ -n "$cross" ]; then
  out=$PWD/build-gpu-drivers-$cross
  rm -rf "$out"
  mkdir -p "$out"
  bash scripts/support/fresh-debian.sh trixie --tree . --out "$out" -- \
    bash -c 'cd /in/lumadel && bash scripts/test-gpu-drivers.sh --cross-here "$1" &&
      cp "build-gpu-drivers-$1/suite.tar" /out/' - "$cross"
  echo "$out/suite.tar"
  exit 0
fi
if [ "$wanted" != "$arch" ]; then
  # Built in one fresh system, run in another.
  suite=$(bash scripts/test-gpu-drivers.sh --cross-build "$wanted" | tail -n 1)
  exec bash scripts/support/fresh-debian.sh trixie --tree . --in "$suite" -- \
    /usr/bin/env --chdir=/in/lumadel bash -c \
    'tar -xf /in/suite.tar && bash scripts/test-gpu-drivers.sh --built "build-gpu-drivers-$1"' \
    - "$wanted"
fi
if [ "$(running_release)" != trixie ]; then
  [ -z "$built" ] ||
    { echo "test-gpu-drivers.sh: --built runs in a Debian 13 system" >&2; exit 2; }
  exec bash scripts/test-on-debian.sh trixie bash scripts/test-gpu-drivers.sh
fi

# apitrace's programs and tracers of ARCH, unpacked rather than installed: its package depends
# on Python of ARCH, which would take the place of this machine's, and the GPU layer's
# Python, which each test runs twice, would run under emulation too. The suite uses none of
# apitrace's Python scripts; the libraries that the programs link to are installed.
unpack_apitrace() {
  local debs libraries
  debs=$(mktemp -d)
  # apt downloads as its own user, where that user may write.
  ! id _apt > /dev/null 2>&1 || chown _apt "$debs"
  (cd "$debs" && apt-get download -q "apitrace:$1" "apitrace-tracers:$1")
  read -ra libraries <<< "$(for deb in "$debs"/*.deb; do dpkg-deb --field "$deb" Depends; done |
    tr ',' '\n' | sed -E 's/\|.*//; s/\(.*\)//; s/[[:space:]]//g' |
    grep -v -x -e 'python3.*' -e apitrace-tracers | sed "s/\$/:$1/" | sort -u | tr '\n' ' ')"
  install_missing "${libraries[@]}"
  for deb in "$debs"/*.deb; do
    dpkg-deb --extract "$deb" /
  done
  rm -rf "$debs"
}

if [ -n "$built" ]; then
  # ctest, and what the programs link to and the tests run: of the suite's architecture,
  # but for the display server and ctest, which are this machine's.
  suite_arch=$(cat "$built/architecture" 2>/dev/null || echo "$arch")
  packages=(cmake xvfb)
  if [ "$suite_arch" = "$arch" ]; then
    packages+=("${library_packages[@]}" "${gpu_driver_packages[@]}")
  else
    # Adding an architecture changes what dpkg takes: only in a fresh system.
    [ "$PWD" = /in/lumadel ] ||
      { echo "test-gpu-drivers.sh: a suite for $suite_arch runs only in a fresh system" >&2
        exit 2; }
    dpkg --add-architecture "$suite_arch"
    for package in "${library_packages[@]}" "${gpu_driver_packages[@]}"; do
      case "$package" in
        xvfb | python3) packages+=("$package") ;;
        apitrace) ;;
        *) packages+=("$package:$suite_arch") ;;
      esac
    done
  fi
  install_missing "${packages[@]}"
  if [ "$suite_arch" != "$arch" ]; then
    unpack_apitrace "$suite_arch"
    emulate_cpu "$suite_arch"
  fi
  ctest --test-dir "$built" -L gpu-drivers --output-on-failure --no-tests=error -j "$(nproc)"
  exit 0
fi

install_missing "${build_packages[@]}" "${gpu_driver_packages[@]}"
use_intel_shim "$arch"
configure build -DLUMADEL_INTEL_SHIM="${LUMADEL_INTEL_SHIM:-}"
# Only what the suite runs.
cmake --build build -j "$(nproc)" --target "${targets[@]}"
ctest --test-dir build -L gpu-drivers --output-on-failure --no-tests=error -j "$(nproc)"
