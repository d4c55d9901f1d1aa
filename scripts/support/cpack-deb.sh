#!/usr/bin/env bash
# Builds the Debian package of Lumadel in build-deb/ with CPack, for the prefix /usr, with
# Debian's own build flags, and prints the package's path: build-deb.sh's build, for this
# machine's architecture, or cross-compiled for Debian's architecture ARCH in the fresh
# multiarch system that build-deb.sh --arch makes (scripts/lib/cross.sh), where apt
# installs the cross compiler and ARCH's libraries. Its one time is SOURCE_DATE_EPOCH, which
# the caller sets (scripts/lib/source-date.sh).
#   cpack-deb.sh          for this machine's architecture
#   cpack-deb.sh ARCH     cross-compiled for ARCH, in a fresh system's /in/lumadel
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/packages.sh
source scripts/lib/deb-size.sh
source scripts/lib/source-date.sh

[ $# -eq 0 ] || { [ $# -eq 1 ] && [ "${1#-}" = "$1" ]; } ||
  { echo "usage: cpack-deb.sh [ARCH]" >&2; exit 2; }
cross=${1:-}
[ "$cross" != "$(dpkg --print-architecture)" ] || cross=''

cmake_options=()
if [ -n "$cross" ]; then
  # It makes the system multiarch: only in a fresh one (cross_setup checks it).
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
cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DLUMADEL_BUILD_TESTS=OFF -DLUMADEL_BUILD_BENCHMARK=OFF -DLUMADEL_RELATIVE_PATHS=ON \
  -DLUMADEL_WERROR="${LUMADEL_WERROR:-OFF}" "${cmake_options[@]}" >/dev/null
cmake --build build-deb -j "$(nproc)" >/dev/null
rm -f build-deb/*.deb
# CPack gives the package's own members the modes that the umask leaves them.
(umask 022 && cd build-deb && cpack -G DEB >/dev/null)
set_installed_size build-deb/*.deb
ls "$PWD"/build-deb/*.deb
