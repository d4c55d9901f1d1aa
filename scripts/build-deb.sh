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
# The build itself is scripts/support/cpack-deb.sh's, here or in that system.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/apt-sources.sh
source scripts/lib/source-date.sh

usage() {
  echo "usage: build-deb.sh [--arch ARCH [--release RELEASE]]" >&2
  exit 2
}
arch='' release=''
while [ $# -gt 0 ]; do
  case "$1" in
    --arch | --release)
      [ $# -ge 2 ] || { echo "build-deb.sh: $1 needs a value" >&2; usage; }
      if [ "$1" = --arch ]; then arch=$2; else release=$2; fi
      shift 2 ;;
    *) echo "build-deb.sh: unknown argument $1" >&2; usage ;;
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
    bash -c 'cd /in/lumadel && SOURCE_DATE_EPOCH=$2 bash scripts/support/cpack-deb.sh "$1" \
               >/dev/null && cp build-deb/*.deb /out/' - "$arch" "$SOURCE_DATE_EPOCH" >&2
  ls "$out"/*.deb
  exit 0
fi
exec bash scripts/support/cpack-deb.sh

