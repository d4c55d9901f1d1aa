#!/usr/bin/env bash
# Builds the Debian package of Lumadel in build-deb/ with CPack, from the same
# CMakeLists.txt and install rules, for the prefix /usr, and prints the package's path.
# The same commit gives the same package wherever and whenever it is built: its one time is
# the commit's (CPack takes SOURCE_DATE_EPOCH for every time in it), and the paths of the
# build are written relative to the repository.
#   build-deb.sh                      for this machine's release and architecture
#   build-deb.sh --arch ARCH [--release RELEASE]
#                                     for Debian's architecture ARCH (arm64, say) and RELEASE
#                                     (default: the running one), cross-compiled in a fresh
#                                     multiarch Debian system of RELEASE made by
#                                     fresh-debian.sh, where apt installs the cross compiler
#                                     and ARCH's libraries (the machine's own apt is left
#                                     alone); the package lands in build-deb-RELEASE-ARCH/.
#                                     Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
source scripts/lib/apt-sources.sh
source scripts/lib/source-date.sh
source scripts/lib/deb-size.sh

arch='' release='' cross=''
while [ $# -gt 0 ]; do
  case "$1" in
    --arch) arch=$2; shift 2 ;;
    --release) release=$2; shift 2 ;;
    # Inside the fresh system only: the cross build itself.
    --cross-here) cross=$2; shift 2 ;;
    *) echo "build-deb.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ "$arch" != "$(dpkg --print-architecture)" ] || arch=
[ -n "$arch" ] || [ -z "$release" ] || [ "$release" = "$(running_release)" ] ||
  { echo "build-deb.sh: another release needs --arch (or test-on-debian.sh)" >&2; exit 2; }

if [ -n "$arch" ]; then
  release=${release:-$(running_release)}
  out=$PWD/build-deb-$release-$arch
  rm -rf "$out"
  mkdir -p "$out"
  # The working tree goes in as /in/lumadel (scripts/lib/working-tree.sh): no build folder
  # goes in.
  bash scripts/support/fresh-debian.sh "$release" --tree . --out "$out" -- \
    bash -c 'cd /in/lumadel && SOURCE_DATE_EPOCH=$2 bash scripts/build-deb.sh --cross-here "$1" \
               >/dev/null && cp build-deb/*.deb /out/' - "$arch" "$SOURCE_DATE_EPOCH" >&2
  ls "$out"/*.deb
  exit 0
fi

cmake_options=()
if [ -n "$cross" ]; then
  # It makes the system multiarch: only in the fresh one that --arch makes.
  source scripts/lib/cross.sh
  cross_setup "$cross" "${package_packages[@]}"
  # dpkg-buildflags and dpkg-shlibdeps then answer for ARCH.
  export DEB_HOST_ARCH=$cross
  cmake_options=(-DCMAKE_TOOLCHAIN_FILE="$cross_toolchain"
                 -DCPACK_DEBIAN_PACKAGE_ARCHITECTURE="$cross")
else
  install_missing "${build_packages[@]}" "${package_packages[@]}"
fi
# Debian's own compiler and linker flags: fortified functions, stack protection, relro and
# immediate binding, as every package of the release has them. Its prefix map of the current
# folder is left out: dpkg-buildflags drops it for a folder whose path holds a space. The
# build writes paths relative to the repository itself (LUMADEL_RELATIVE_PATHS).
export CPPFLAGS CXXFLAGS LDFLAGS
no_map=reproducible=-fixfilepath,-fixdebugpath
CPPFLAGS=$(DEB_BUILD_MAINT_OPTIONS=$no_map dpkg-buildflags --get CPPFLAGS)
CXXFLAGS="$(DEB_BUILD_MAINT_OPTIONS=$no_map dpkg-buildflags --get CXXFLAGS) $CPPFLAGS"
LDFLAGS=$(DEB_BUILD_MAINT_OPTIONS="hardening=+all $no_map" dpkg-buildflags --get LDFLAGS)
cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DLUMADEL_BUILD_TESTS=OFF \
  -DLUMADEL_BUILD_BENCHMARK=OFF -DLUMADEL_RELATIVE_PATHS=ON -DLUMADEL_WERROR="${LUMADEL_WERROR:-OFF}" \
  "${cmake_options[@]}" >/dev/null
cmake --build build-deb -j "$(nproc)" >/dev/null
rm -f build-deb/*.deb
# CPack gives the package's own members the modes that the umask leaves them.
(umask 022 && cd build-deb && cpack -G DEB >/dev/null)
set_installed_size build-deb/*.deb
ls "$PWD"/build-deb/*.deb
