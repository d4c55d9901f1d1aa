#!/usr/bin/env bash
# Builds the Debian package of Lumadel in build-deb/ with CPack, from the same
# CMakeLists.txt and install rules, for the prefix /usr, and prints the package's path.
# The same commit gives the same package wherever and whenever it is built: its one time is
# the commit's (CPack takes SOURCE_DATE_EPOCH for every time in it), and dpkg-buildflags
# writes the paths of the build relative to the repository.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
source scripts/source-date.sh

install_missing "${build_packages[@]}" "${package_packages[@]}"
# Debian's own compiler and linker flags: fortified functions, stack protection, relro and
# immediate binding, as every package of the release has them, and the prefix map of the
# current folder.
export CPPFLAGS CXXFLAGS LDFLAGS
CPPFLAGS=$(dpkg-buildflags --get CPPFLAGS)
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $CPPFLAGS"
LDFLAGS=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)
cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DLUMADEL_BUILD_TESTS=OFF \
  -DLUMADEL_BUILD_BENCHMARK=OFF -DLUMADEL_WERROR="${LUMADEL_WERROR:-OFF}" >/dev/null
cmake --build build-deb -j "$(nproc)" >/dev/null
rm -f build-deb/*.deb
# CPack gives the package's own members the modes that the umask leaves them.
(umask 022 && cd build-deb && cpack -G DEB >/dev/null)
ls "$PWD"/build-deb/*.deb
