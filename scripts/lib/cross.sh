# shellcheck shell=bash
# Sourced by the scripts that cross-build in the fresh multiarch system that fresh-debian.sh
# makes for them: cross_setup ARCH [PACKAGE...] makes this system multiarch, installs its
# own build tools, the cross compiler for Debian's architecture ARCH
# (crossbuild-essential-ARCH) and ARCH's libraries that the program links, with the
# packages given besides (PACKAGE:ARCH for one of ARCH), and leaves the CMake toolchain file
# for ARCH in cross_toolchain. The machine's own apt is never changed: it runs only in the
# fresh system, as /in/lumadel.
# shellcheck source=scripts/lib/packages.sh
source "${BASH_SOURCE[0]%/*}/packages.sh"

cross_setup() {
  local arch=$1 triplet
  shift
  [ "$PWD" = /in/lumadel ] ||
    { echo "cross_setup: runs only in a fresh system's /in/lumadel" >&2; return 2; }
  dpkg --add-architecture "$arch"
  # dpkg-dev: dpkg-architecture names the target.
  install_missing "${build_tool_packages[@]}" dpkg-dev "crossbuild-essential-$arch" \
    "${library_packages[@]/%/:$arch}" "$@"
  triplet=$(dpkg-architecture -a "$arch" -q DEB_HOST_MULTIARCH 2>/dev/null)
  # SC2034 (assigned but unused): the scripts that source this file read it.
  # shellcheck disable=SC2034
  cross_toolchain=$PWD/cmake/$triplet.cmake
  [ -f "$cross_toolchain" ] ||
    { echo "cross_setup: no toolchain file cmake/$triplet.cmake" >&2; return 2; }
}
