#!/usr/bin/env bash
# Builds the Debian package of Lumadel from debian/ with dpkg-buildpackage, as Debian's own
# tools build any package, and prints the package's path as its last line. The build runs in
# a copy of the working tree (scripts/lib/working-tree.sh) inside the output folder, since
# dpkg-buildpackage writes its results beside the source folder; they land in the output
# folder: the package, its -dbgsym package of debugging symbols, the source package (.dsc
# and .tar.xz), the .buildinfo and the .changes, which lintian takes whole; build.log holds
# the build's output. The same commit gives the same package wherever and whenever it is
# built: its one time is the commit's (SOURCE_DATE_EPOCH, which dpkg and debhelper honour),
# and the build's paths are written relative to its source folder.
#   build-deb.sh                      for this machine's release and architecture, in
#                                     build-deb/; what debian/control's Build-Depends names
#                                     is installed first (apt-get build-dep ./) where missing
#   build-deb.sh --arch ARCH [--release RELEASE]
#                                     for Debian's architecture ARCH (arm64, say) and RELEASE
#                                     (default: the running one): dpkg-buildpackage -a ARCH
#                                     in a fresh Debian system of RELEASE made by
#                                     fresh-debian.sh, with ARCH added to its dpkg and ARCH's
#                                     build dependencies installed there by apt-get build-dep
#                                     -a ARCH (the machine's own apt is left alone); the
#                                     package lands in build-deb-RELEASE-ARCH/. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/apt-sources.sh
source scripts/lib/packages.sh
source scripts/lib/source-date.sh
source scripts/lib/working-tree.sh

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

# The package's version: debian/changelog's latest entry.
version=$(sed -n '1s/^lumadel (\([^)]*\)).*/\1/p' debian/changelog)
if [ -n "$arch" ]; then
  release=${release:-$(running_release)}
  out=$PWD/build-deb-$release-$arch
  rm -rf "$out"
  mkdir -p "$out"
  # The working tree goes in as /in/lumadel, whose results dpkg-buildpackage writes in /in;
  # its files get the commit's time, as below.
  # build-essential and the cross compiler come first: apt-get build-dep -a takes the
  # native tools of Build-Depends and ARCH's libraries.
  bash scripts/support/fresh-debian.sh "$release" --tree . --out "$out" -- \
    bash -c 'set -euo pipefail
      export DEBIAN_FRONTEND=noninteractive SOURCE_DATE_EPOCH=$2
      cd /in/lumadel
      find . -exec touch -h -d "@$2" {} +
      dpkg --add-architecture "$1"
      apt-get update -q
      apt-get install -y -q --no-install-recommends build-essential dpkg-dev \
        "crossbuild-essential-$1"
      apt-get build-dep -y -q -a "$1" ./
      # No test of the build runs in a cross build: nocheck says so to debhelper.
      DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -a "$1" -us -uc > /out/build.log 2>&1 ||
        { tail -n 60 /out/build.log; exit 1; }
      cp /in/lumadel_* /in/lumadel-dbgsym_* /out/' - "$arch" "$SOURCE_DATE_EPOCH" >&2
  ls "$out/lumadel_${version}_$arch.deb"
  exit 0
fi

out=$PWD/build-deb
rm -rf "$out"
mkdir -p "$out/source"
# git reads which files of the tree go in the copy (scripts/lib/working-tree.sh).
install_missing dpkg-dev git >&2
copy_working_tree . "$out/source/lumadel"
# Every file of the copy has the commit's time, which dpkg-deb gives the package's files
# that are newer: the files taken as they are (the licence, say) then have it too, whenever
# the working tree got them.
find "$out/source/lumadel" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
cd "$out/source/lumadel"
install_build_depends >&2
dpkg-buildpackage -us -uc > "$out/build.log" 2>&1 ||
  { tail -n 60 "$out/build.log" >&2; exit 1; }
cd "$out"
mv source/lumadel_* source/lumadel-dbgsym_* .
rm -rf source
ls "$out/lumadel_${version}_$(dpkg --print-architecture).deb"
