#!/usr/bin/env bash
# Runs the GPU driver suite built in BUILD (ctest label gpu-drivers) on this Debian 13
# system, without building: installs what its programs link to and its tests run. A suite
# cross-built for another architecture (BUILD/architecture names it) runs only in a fresh
# system, as /in/lumadel: that architecture's drivers and libraries are added beside the
# machine's (multiarch), and its programs, the drivers they load and the tools that load
# them run under qemu-user, while apt, dpkg, ctest, Python and the display server are the
# machine's own. Such a suite's cases then take the shader check of the shipped pair too,
# with the suite's own harness (tests/gpu/check_shaders_test.py --arch ARCH data), as no
# other run checks shaders on them.
#   run-gpu-suite.sh BUILD
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/emulation.sh
source scripts/lib/packages.sh

# BUILD is the caller's.
[ $# -eq 1 ] && built=$(cd "$OLDPWD" && realpath -m -- "$1") &&
  [ -f "$built/CTestTestfile.cmake" ] ||
  { echo "usage: run-gpu-suite.sh BUILD (a folder with the suite built)" >&2; exit 2; }
arch=$(dpkg --print-architecture)
suite_arch=$(cat "$built/architecture" 2>/dev/null || echo "$arch")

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

# ctest, and what the programs link to and the tests run: of the suite's architecture,
# but for the display server and ctest, which are this machine's.
packages=(cmake xvfb)
if [ "$suite_arch" = "$arch" ]; then
  packages+=("${library_packages[@]}" "${gpu_driver_packages[@]}")
else
  # Adding an architecture changes what dpkg takes: only in a fresh system.
  [ "$PWD" = /in/lumadel ] ||
    { echo "run-gpu-suite.sh: a suite for $suite_arch runs only in a fresh system" >&2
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
if [ "$suite_arch" != "$arch" ]; then
  LUMADEL_SHADER_CHECK_HARNESS=$built/lumadel-shader-check PYTHONPATH=tools/gpu \
    python3 tests/gpu/check_shaders_test.py --arch "$suite_arch" data
fi
