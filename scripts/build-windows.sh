#!/usr/bin/env bash
# Cross-builds Lumadel for Windows x86-64 with MinGW-w64, from the same CMakeLists.txt, in
# build-windows/: lumadel.exe, with its icon and version resource, and its two shader files
# beside it, and a zip of the three with a README.txt and the licences of what the program
# links in. The same commit gives the same lumadel.exe and zip wherever and whenever it is
# built: the toolchain file keeps the build's paths and the link time out, and the one time
# in the zip is the commit's (SOURCE_DATE_EPOCH).
#   build-windows.sh              the program, the zip, and the tests for Windows
#   build-windows.sh --no-tests   the program and the zip alone
# GLUT and GLEW come from the upstream tarballs of the running Debian release's own source
# packages, fetched through apt from the machine's own apt sources (apt checks them against
# Debian's signed index) and built static into build-windows/deps once; GoogleTest, for the
# tests, from the sources that libgtest-dev ships.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/lib/packages.sh
source scripts/lib/apt-sources.sh
source scripts/lib/source-date.sh

tests=ON
if [ "${1:-}" = --no-tests ]; then
  tests=OFF
elif [ $# -gt 0 ]; then
  echo "usage: build-windows.sh [--no-tests]" >&2
  exit 2
fi
install_missing "${windows_packages[@]}"
build=$root/build-windows
deps=$build/deps
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc)

# Unpacks the upstream tarball of the source package fetched and prints the folder it made.
unpack() {
  local tarball
  tarball=$(ls "$build/sources/$1"_*.orig.tar.*)
  tar -C "$build/sources" -xf "$tarball"
  echo "$build/sources/$(tar -tf "$tarball" | head -n 1 | cut -d / -f 1)"
}

# Configures, builds and installs one static library into the deps prefix.
build_dependency() {
  local name=$1 source=$2
  shift 2
  cmake -S "$source" -B "$build/deps-build/$name" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" "$@" >/dev/null
  cmake --build "$build/deps-build/$name" -j "$jobs" >/dev/null
  cmake --install "$build/deps-build/$name" >/dev/null
}

# The libraries are built again, and the program configured afresh, when the toolchain file,
# whose flags they are built with, has changed since; the tarballs, once fetched and checked,
# are kept.
stamp=$(sha256sum "$toolchain" | cut -d ' ' -f 1)
if [ "$(cat "$deps/.complete" 2>/dev/null)" != "$stamp" ] || [ ! -d "$deps/licenses" ]; then
  echo "Building freeglut and GLEW for Windows in $deps"
  rm -rf "$deps" "$build/deps-build" "$build/CMakeCache.txt"
  if ! ls "$build"/sources/freeglut_*.orig.tar.* "$build"/sources/glew_*.orig.tar.* \
       >/dev/null 2>&1; then
    rm -rf "$build/sources"
    fetch_upstream_tarballs "$build/sources" freeglut glew
  fi
  freeglut=$(unpack freeglut)
  glew=$(unpack glew)
  build_dependency freeglut "$freeglut" -DFREEGLUT_BUILD_SHARED_LIBS=OFF \
    -DFREEGLUT_BUILD_STATIC_LIBS=ON -DFREEGLUT_BUILD_DEMOS=OFF -DFREEGLUT_REPLACE_GLUT=ON
  build_dependency glew "$glew/build/cmake" -DBUILD_SHARED_LIBS=OFF -DBUILD_UTILS=OFF
  # The licence texts of what lumadel.exe links in, as their sources and Debian ship them:
  # freeglut's and GLEW's from their source packages, the MinGW-w64 runtime's (its C runtime
  # and winpthreads) from Debian's copyright file of that package.
  mkdir -p "$deps/licenses"
  cp "$freeglut/COPYING" "$deps/licenses/freeglut.txt"
  cp "$glew/LICENSE.txt" "$deps/licenses/glew.txt"
  cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$deps/licenses/mingw-w64.txt"
  echo "$stamp" > "$deps/.complete"
fi
if [ "$tests" = ON ] && [ ! -d "$deps/lib/cmake/GTest" ]; then
  echo "Building GoogleTest for Windows in $deps"
  build_dependency googletest /usr/src/googletest -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
fi

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_FIND_ROOT_PATH="$deps" \
  -DLUMADEL_THIRD_PARTY_LICENSES="$deps/licenses" \
  -DLUMADEL_WERROR="${LUMADEL_WERROR:-OFF}" -DLUMADEL_BUILD_TESTS="$tests" \
  -DLUMADEL_BUILD_BENCHMARK="$tests" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/support/wine.sh;--virtual-display"
cmake --build "$build" -j "$jobs"
rm -f "$build"/*.zip
cmake --build "$build" --target zip
echo "Built: $build/lumadel.exe, $(ls "$build"/*.zip)"
