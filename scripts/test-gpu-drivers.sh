#!/usr/bin/env bash
# The GPU driver suite: the program's GL calls and shaders on the real GL drivers of the GPUs
# in tests/gpu-drivers/cases.tsv, run with no GPU through Mesa's drm-shim (ctest label
# gpu-drivers, built in build/ with LUMADEL_GPU_DRIVERS on).
# In a Debian 13 (trixie) system it installs what it needs there and runs the cases of that
# system's architecture; on amd64 it also builds the Intel shim, the one target of the
# release's own Mesa source that no package ships, once, into build/intel-shim. Anywhere
# else it runs itself in a fresh Debian 13 system made by scripts/test-on-debian.sh.
#   test-gpu-drivers.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/packages.sh
source scripts/apt-sources.sh

if [ "$(running_release)" != trixie ]; then
  exec bash scripts/test-on-debian.sh trixie bash scripts/test-gpu-drivers.sh
fi

arch=$(dpkg --print-architecture)
install_missing "${build_packages[@]}" "${gpu_driver_packages[@]}"
[ "$arch" = amd64 ] && install_missing "${intel_shim_packages[@]}"

# The Intel shim from the upstream tarball of the release's Mesa source package, fetched
# through apt from the machine's own apt sources (apt-helper checks it against the SHA-256
# of Debian's signed index): Mesa configured with crocus as its only driver and no window
# system, then only the shim's target built. Kept while the installed drivers' version holds.
build_intel_shim() {
  local shim=$root/build/intel-shim
  local version
  version=$(dpkg-query -W -f='${Version}' libgl1-mesa-dri)
  if [ -f "$shim/libintel_noop_drm_shim.so" ] && [ "$(cat "$shim/version" 2>/dev/null)" = "$version" ]; then
    return
  fi
  echo "Building the Intel shim from Mesa $version's source in $shim"
  rm -rf "$shim"
  local apt=$shim/apt
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts" "$shim/source"
  : > "$apt/sources.list"
  apt_sources deb-src > "$apt/parts/machine.sources"
  local options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
                 -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache")
  apt-get "${options[@]}" -q update
  local uri name size hash tarball=
  while read -r uri name size hash; do
    case "$name" in
      *.asc) ;;
      *.orig.tar.*)
        echo "Fetching $name ($size bytes)"
        tarball=$shim/$name
        /usr/lib/apt/apt-helper -q download-file "${uri//\'/}" "$tarball" "$hash"
        ;;
    esac
  done < <(apt-get "${options[@]}" -qq --print-uris source "mesa=${version}")
  [ -n "$tarball" ] || { echo "no upstream tarball of mesa $version" >&2; return 1; }
  tar -C "$shim/source" --strip-components=1 -xf "$tarball"
  # iris would need libclc, and the shim needs neither of the GL drivers to be built.
  meson setup "$shim/meson" "$shim/source" --buildtype=release -Dgallium-drivers=crocus \
    -Dvulkan-drivers= -Dtools=drm-shim,intel -Dllvm=disabled -Dplatforms= -Dglx=disabled \
    -Degl=disabled -Dgbm=disabled >/dev/null
  ninja -C "$shim/meson" src/intel/tools/libintel_noop_drm_shim.so >/dev/null
  cp "$shim/meson/src/intel/tools/libintel_noop_drm_shim.so" "$shim/"
  rm -rf "$shim/meson" "$shim/source" "$apt" "$tarball"
  echo "$version" > "$shim/version"
}

intel_shim=
if [ "$arch" = amd64 ]; then
  build_intel_shim
  intel_shim=$root/build/intel-shim/libintel_noop_drm_shim.so
fi
cmake -S . -B build -DLUMADEL_BUILD_TESTS=ON -DLUMADEL_GPU_DRIVERS=ON \
  -DLUMADEL_INTEL_SHIM="$intel_shim" -DLUMADEL_WERROR="${LUMADEL_WERROR:-OFF}"
cmake --build build -j "$(nproc)"
ctest --test-dir build -L gpu-drivers --output-on-failure --no-tests=error -j "$(nproc)"
