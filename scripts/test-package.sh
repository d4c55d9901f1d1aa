#!/usr/bin/env bash
# Builds the Debian package (scripts/build-deb.sh), has lintian (which must give no tag at
# all) and desktop-file-validate judge it (the package test has the release's appstreamcli judge its metainfo), then
# tests it as a user meets it in a fresh, minimal Debian system of the running release,
# made with mmdebstrap (tests/package/package_test.cpp). Needs root, for mmdebstrap and chroot.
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

install_missing "${build_packages[@]}" "${test_packages[@]}" "${package_packages[@]}" \
  "${package_test_packages[@]}"
if [ "${1:-}" = --arch ]; then
  release=$(running_release)
  [ "${3:-}" != --release ] || release=${4:?test-package.sh: --release needs a release}
  deb=$(bash scripts/build-deb.sh --arch "${2:?test-package.sh: --arch needs an architecture}" \
          --release "$release" | tail -n 1)
elif [ $# -eq 2 ]; then
  deb=$(realpath "$1") release=$2
else
  deb=$(bash scripts/build-deb.sh | tail -n 1) release=$(running_release)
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
