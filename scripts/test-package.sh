#!/usr/bin/env bash
# Builds the Debian package (scripts/build-deb.sh), has lintian and desktop-file-validate
# judge it, then tests it as a user meets it in a fresh, minimal Debian system of the
# running release, made with mmdebstrap (tests/package_test.cpp). Needs root, for
# mmdebstrap and chroot.
#   test-package.sh [PACKAGE.deb RELEASE]   a package already built for another release
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
source scripts/apt-sources.sh

install_missing "${build_packages[@]}" "${test_packages[@]}" "${package_packages[@]}" \
  "${package_test_packages[@]}"
if [ $# -eq 2 ]; then
  deb=$(realpath "$1") release=$2
else
  deb=$(bash scripts/build-deb.sh | tail -n 1) release=$(running_release)
fi

echo "lintian on $deb:"
lintian --fail-on error --display-info "$deb"
entry=$(mktemp -d)
trap 'rm -rf "$entry"' EXIT
dpkg-deb -x "$deb" "$entry"
desktop-file-validate "$entry/usr/share/applications/lumadel.desktop"
echo "desktop-file-validate: the entry is valid"

cmake -S . -B build-package -DLUMADEL_PACKAGE="$deb" -DLUMADEL_PACKAGE_RELEASE="$release" \
  -DLUMADEL_BUILD_BENCHMARK=OFF \
  -DLUMADEL_WERROR="${LUMADEL_WERROR:-OFF}" >/dev/null
cmake --build build-package --target package_test -j "$(nproc)" >/dev/null
ctest --test-dir build-package --output-on-failure --no-tests=error -L package -j "$(nproc)"
