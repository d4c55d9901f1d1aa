#!/usr/bin/env bash
# Cross-builds Lumadel for Windows x86-64 with MinGW-w64, from the same CMakeLists.txt, in
# build-windows/: lumadel.exe with its two shader files beside it, and a zip of the three
# with the licences of what the program links in.
# GLUT and GLEW come from the upstream tarballs of the running Debian release's own source
# packages, fetched through apt from the machine's own apt sources (apt checks them against
# Debian's signed index) and built static into build-windows/deps once; GoogleTest, for the
# tests, from the sources that libgtest-dev ships.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/packages.sh
source scripts/apt-sources.sh

install_missing "${windows_packages[@]}"
build=$root/build-windows
deps=$build/deps
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc)

# apt with a source list and state of its own, so the machine's configuration is untouched;
# the deb-src entries are the machine's own deb entries with their type changed.
fetch_sources() {
  local apt=$build/apt
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts" "$build/sources"
  : > "$apt/sources.list"
  apt_sources deb-src > "$apt/parts/machine.sources"
  local options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
                 -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache")
  apt-get "${options[@]}" -q update
  # Only the upstream tarballs are built from, so only they are fetched: each at the address
  # and with the SHA-256 that the signed index gives, which apt-helper checks.
  local uri name size hash
  while read -r uri name size hash; do
    case "$name" in
      *.orig.tar.*)
        echo "Fetching $name ($size bytes)"
        /usr/lib/apt/apt-helper -q download-file "${uri//\'/}" "$build/sources/$name" "$hash"
        ;;
    esac
  done < <(apt-get "${options[@]}" -qq --print-uris source freeglut glew)
}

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

if [ ! -f "$deps/.complete" ] || [ ! -d "$deps/licenses" ]; then
  echo "Building freeglut, GLEW and GoogleTest for Windows in $deps"
  rm -rf "$deps" "$build/deps-build" "$build/sources"
  fetch_sources
  freeglut=$(unpack freeglut)
  glew=$(unpack glew)
  build_dependency freeglut "$freeglut" -DFREEGLUT_BUILD_SHARED_LIBS=OFF \
    -DFREEGLUT_BUILD_STATIC_LIBS=ON -DFREEGLUT_BUILD_DEMOS=OFF -DFREEGLUT_REPLACE_GLUT=ON
  build_dependency glew "$glew/build/cmake" -DBUILD_SHARED_LIBS=OFF -DBUILD_UTILS=OFF
  build_dependency googletest /usr/src/googletest -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
  # The licence texts of what lumadel.exe links in, as their sources and Debian ship them:
  # freeglut's and GLEW's from their source packages, the MinGW-w64 runtime's (its C runtime
  # and winpthreads) from Debian's copyright file of that package.
  mkdir -p "$deps/licenses"
  cp "$freeglut/COPYING" "$deps/licenses/freeglut.txt"
  cp "$glew/LICENSE.txt" "$deps/licenses/glew.txt"
  cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$deps/licenses/mingw-w64.txt"
  touch "$deps/.complete"
fi

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_FIND_ROOT_PATH="$deps" \
  -DLUMADEL_THIRD_PARTY_LICENSES="$deps/licenses" \
  -DLUMADEL_WERROR="${LUMADEL_WERROR:-OFF}" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/wine.sh;--virtual-display"
cmake --build "$build" -j "$jobs"
(cd "$build" && cpack -G ZIP -B "$build/package" >/dev/null && mv package/*.zip .)
echo "Built: $build/lumadel.exe, $(ls "$build"/*.zip)"
