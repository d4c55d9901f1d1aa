#!/usr/bin/env bash
# Builds the Windows executable (scripts/build-windows.sh) and tests it under Wine, each test
# on its own Xvfb with Mesa's llvmpipe reached through Wine's opengl32: the shader pipeline's
# unit tests built for Windows, then the end-to-end tests, built for Linux as ever, run
# against lumadel.exe, and the checks of its icon, version resource and zip, read back out of
# the build. The tests share one Wine prefix, made afresh once per run.
#   test-windows.sh       (no arguments)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/lib/packages.sh
[ $# -eq 0 ] || { echo "usage: test-windows.sh (no arguments)" >&2; exit 2; }

install_missing "${build_packages[@]}" "${test_packages[@]}" "${windows_test_packages[@]}"
bash scripts/build-windows.sh
rm -rf build-windows/wine-prefix
# Wine ends, and its server folder goes; a folder that stays fails the run.
trap 'scripts/support/wine.sh --stop || exit 1' EXIT
# The prefix first: ctest lists each test program under Wine before any test, its fixture
# among them, runs, and the first listing would otherwise make the prefix within the
# listing's time limit.
bash scripts/support/wine.sh --prepare-prefix
ctest --test-dir build-windows --output-on-failure --no-tests=error -j "$(nproc)"

cmake -S . -B build-windows/host -DLUMADEL_WINDOWS_BUILD="$root/build-windows" \
  -DLUMADEL_BUILD_BENCHMARK=OFF -DLUMADEL_WERROR="${LUMADEL_WERROR:-OFF}"
cmake --build build-windows/host --target lumadel_test windows_resources_test -j "$(nproc)"
ctest --test-dir build-windows/host --output-on-failure --no-tests=error -j "$(nproc)"
