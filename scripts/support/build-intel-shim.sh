#!/usr/bin/env bash
# Builds Mesa's Intel drm-shim (libintel_noop_drm_shim.so), which no Debian package ships,
# for the GPU driver suite, and prints its path as the last line. It is the one target
# built, from the upstream tarball of the running release's Mesa source package, fetched
# through apt from the machine's own apt sources (apt-helper checks it against the SHA-256
# of Debian's signed index): Mesa configured with crocus as its only driver and no window
# system (iris would need libclc, and the shim needs neither GL driver built), unoptimised:
# its build's time counts, not the shim's speed (38 s against 112 s on 2 CPUs). It is kept in
# build/intel-shim while the installed drivers' version holds. Debian 13 (trixie), amd64.
#   build-intel-shim.sh   (no arguments)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
source scripts/lib/packages.sh
source scripts/lib/apt-sources.sh
[ $# -eq 0 ] || { echo "usage: build-intel-shim.sh (no arguments)" >&2; exit 2; }

install_missing libgl1-mesa-dri "${intel_shim_packages[@]}" >&2
shim=$root/build/intel-shim
# Mesa's target, under src/intel/tools/ of its build.
library=libintel_noop_drm_shim.so
version=$(dpkg-query -W -f='${Version}' libgl1-mesa-dri)
if [ -f "$shim/$library" ] &&
   [ "$(cat "$shim/version" 2>/dev/null)" = "$version" ]; then
  echo "$shim/$library"
  exit 0
fi
echo "Building the Intel shim from Mesa $version's source in $shim" >&2
rm -rf "$shim"
mkdir -p "$shim/source"
fetch_upstream_tarballs "$shim" "mesa=${version}" >&2
tarball=$(ls "$shim"/mesa_*.orig.tar.* 2>/dev/null | head -n 1)
[ -n "$tarball" ] || { echo "no upstream tarball of mesa $version" >&2; exit 1; }
tar -C "$shim/source" --strip-components=1 -xf "$tarball"
# meson and ninja say what failed on standard output: shown only then.
log=$shim/build.log
meson setup "$shim/meson" "$shim/source" --buildtype=plain -Dgallium-drivers=crocus \
  -Dvulkan-drivers= -Dtools=drm-shim,intel -Dllvm=disabled -Dplatforms= -Dglx=disabled \
  -Degl=disabled -Dgbm=disabled > "$log" &&
  ninja -C "$shim/meson" "src/intel/tools/$library" >> "$log" ||
  { tail -n 40 "$log" >&2; exit 1; }
cp "$shim/meson/src/intel/tools/$library" "$shim/"
rm -rf "$shim/meson" "$shim/source" "$tarball" "$log"
echo "$version" > "$shim/version"
echo "$shim/$library"
