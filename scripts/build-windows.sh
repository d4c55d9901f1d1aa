#!/usr/bin/env bash
# Cross-builds Lumadel for Windows x86-64 with MinGW-w64, from the same CMakeLists.txt, in
# build-windows/: lumadel.exe with its two shader files beside it, and a zip of the three.
# GLUT and GLEW come from Debian 12's own source packages, fetched through apt (which checks
# them against Debian's signed index) and built static into build-windows/deps once;
# GoogleTest, for the tests, from the sources that libgtest-dev ships.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/packages.sh

install_missing "${windows_packages[@]}"
build=$root/build-windows
deps=$build/deps
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc)

# apt with a source list and state of its own, so the machine's configuration is untouched.
fetch_sources() {
  local apt=$build/apt
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts" "$build/sources"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]" \
    "http://deb.debian.org/debian bookworm main" > "$apt/sources.list"
  local options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
                 -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache")
  apt-get "${options[@]}" -q update
  (cd "$build/sources" && apt-get "${options[@]}" -q source --download-only \
    freeglut=3.4.0-1 glew=2.2.0-4)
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

if [ ! -f "$deps/.complete" ]; then
  echo "Building freeglut, GLEW and GoogleTest for Windows in $deps"
  rm -rf "$deps" "$build/deps-build" "$build/sources"
  fetch_sources
  tar -C "$build/sources" -xzf "$build/sources/freeglut_3.4.0.orig.tar.gz"
  tar -C "$build/sources" -xJf "$build/sources/glew_2.2.0.orig.tar.xz"
  build_dependency freeglut "$build/sources/freeglut-3.4.0" -DFREEGLUT_BUILD_SHARED_LIBS=OFF \
    -DFREEGLUT_BUILD_STATIC_LIBS=ON -DFREEGLUT_BUILD_DEMOS=OFF -DFREEGLUT_REPLACE_GLUT=ON
  build_dependency glew "$build/sources/glew-2.2.0/build/cmake" -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_UTILS=OFF
  build_dependency googletest /usr/src/googletest -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
  touch "$deps/.complete"
fi

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_FIND_ROOT_PATH="$deps" \
  -DLUMADEL_WERROR="${LUMADEL_WERROR:-OFF}" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/wine.sh;--virtual-display"
cmake --build "$build" -j "$jobs"
(cd "$build" && cpack -G ZIP -B "$build/package" >/dev/null && mv package/*.zip .)
echo "Built: $build/lumadel.exe, $(ls "$build"/*.zip)"
