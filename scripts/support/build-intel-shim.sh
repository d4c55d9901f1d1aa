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

install_missing libgl1-mesa-dri "${intel_shim_packages[@]}" >&2
shim=$root/build/intel-shim
version=$(dpkg-query -W -f='${Version}' libgl1-mesa-dri)
if [ -f "$shim/libintel_noop_drm_shim.so" ] && [ "$(cat "$shim/version" 2>/dev/null)" = "$version" ]; then
  echo "$shim/libintel_noop_drm_shim.so"
  exit 0
fi
echo "Building the Intel shim from Mesa $version's source in $shim" >&2
rm -rf "$shim"
mkdir -p "$shim/source"
# apt's lists and the tarball go to a folder of their own that apt's download user (_apt)
# may write, so that apt fetches in its sandbox: the checkout may lie where only root can
# read (a home folder of mode 700).
apt=$(mktemp -d)
trap 'rm -rf "$apt"' EXIT
chmod 755 "$apt"
! id -u _apt >/dev/null 2>&1 || chown _apt "$apt"
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts"
: > "$apt/sources.list"
apt_sources deb-src > "$apt/parts/machine.sources"
options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
         -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache")
apt-get "${options[@]}" -q update >&2
tarball=
while read -r uri name size hash; do
  case "$name" in
    *.asc) ;;
    *.orig.tar.*)
      echo "Fetching $name ($size bytes)" >&2
      tarball=$apt/$name
      /usr/lib/apt/apt-helper -q download-file "${uri//\'/}" "$tarball" "$hash" >&2
      ;;
  esac
done < <(apt-get "${options[@]}" -qq --print-uris source "mesa=${version}")
[ -n "$tarball" ] || { echo "no upstream tarball of mesa $version" >&2; exit 1; }
tar -C "$shim/source" --strip-components=1 -xf "$tarball"
meson setup "$shim/meson" "$shim/source" --buildtype=plain -Dgallium-drivers=crocus \
  -Dvulkan-drivers= -Dtools=drm-shim,intel -Dllvm=disabled -Dplatforms= -Dglx=disabled \
  -Degl=disabled -Dgbm=disabled >/dev/null
ninja -C "$shim/meson" src/intel/tools/libintel_noop_drm_shim.so >/dev/null
cp "$shim/meson/src/intel/tools/libintel_noop_drm_shim.so" "$shim/"
rm -rf "$shim/meson" "$shim/source"
echo "$version" > "$shim/version"
echo "$shim/libintel_noop_drm_shim.so"
