#!/usr/bin/env bash
# Builds the Debian package (scripts/build-deb.sh), has lintian (which must give no tag at
# all) and desktop-file-validate judge it (the package test has the release's appstreamcli
# judge its metainfo), then tests it as a user meets it in a fresh, minimal Debian system of
# the running release, made with mmdebstrap (tests/package/package_test.cpp); and in another
# such system, holding only build-essential and what apt-get build-dep installs, builds it
# from its source with dpkg-buildpackage, has that release's lintian judge the .changes and
# runs debian/tests/control's tests on the package with autopkgtest. Needs root, for
# mmdebstrap and chroot.
#   test-package.sh [PACKAGE.deb RELEASE]   a package already built for another release
#   test-package.sh --arch ARCH [--release RELEASE]
#                                           the package of Debian's architecture ARCH
#                                           (arm64, say), cross-built by build-deb.sh
# A package of a foreign architecture is tested in a fresh system of its own architecture,
# under qemu-user.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
source scripts/lib/apt-sources.sh

usage() {
  echo "usage: test-package.sh [PACKAGE.deb RELEASE | --arch ARCH [--release RELEASE]]" >&2
  exit 2
}
# What the command line asks for, before anything is installed: a package named (the
# caller's path), one for another architecture, or this machine's.
deb='' cross='' release=$(running_release)
if [ "${1:-}" = --arch ]; then
  [ $# -eq 2 ] || { [ $# -eq 4 ] && [ "$3" = --release ]; } || usage
  cross=$2 release=${4:-$release}
elif [ $# -eq 2 ] && [ "${1#-}" = "$1" ]; then
  deb=$(cd "$OLDPWD" && realpath -- "$1") release=$2
elif [ $# -ne 0 ]; then
  usage
fi

install_missing "${build_packages[@]}" "${test_packages[@]}" "${package_packages[@]}" \
  "${package_test_packages[@]}"
if [ -n "$cross" ]; then
  deb=$(bash scripts/build-deb.sh --arch "$cross" --release "$release" | tail -n 1)
elif [ -z "$deb" ]; then
  deb=$(bash scripts/build-deb.sh | tail -n 1)
fi
arch=$(dpkg-deb --field "$deb" Architecture)

# lintian leaves its own temporary files behind: it gets a folder of its own, removed after.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/lintian" "$scratch/entry"
# Every tag counts, down to the pedantic ones: the package is to give none.
echo "lintian on $deb:"
TMPDIR=$scratch/lintian lintian --pedantic --display-info --info \
  --fail-on error,warning,info,pedantic "$deb"
entry=$scratch/entry
dpkg-deb -x "$deb" "$entry"
desktop-file-validate "$entry/usr/share/applications/invalid.lumadel.lumadel.desktop"
echo "desktop-file-validate: the entry is valid"

# A folder of its own for each release and architecture, so that the tests of two packages
# can run at once.
build=build-package-$release-$arch
cmake -S . -B "$build" -DLUMADEL_PACKAGE="$deb" -DLUMADEL_PACKAGE_RELEASE="$release" \
  -DLUMADEL_PACKAGE_ARCH="$arch" \
  -DLUMADEL_BUILD_BENCHMARK=OFF \
  -DLUMADEL_WERROR="${LUMADEL_WERROR:-OFF}" >/dev/null
cmake --build "$build" --target package_test -j "$(nproc)" >/dev/null
ctest --test-dir "$build" --output-on-failure --no-tests=error -L package -j "$(nproc)"
