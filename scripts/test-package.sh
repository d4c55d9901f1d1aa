#!/usr/bin/env bash
# Builds the Debian package (scripts/build-deb.sh), has lintian and desktop-file-validate
# judge it, then tests it as a user meets it in fresh, minimal Debian systems made with
# mmdebstrap (tests/package_test.cpp). Needs root, for mmdebstrap and chroot.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

install_missing "${build_packages[@]}" "${test_packages[@]}" "${package_packages[@]}" \
  "${package_test_packages[@]}"
deb=$(bash scripts/build-deb.sh | tail -n 1)

echo "lintian on $deb:"
lintian --fail-on error --display-info "$deb"
entry=$(mktemp -d)
trap 'rm -rf "$entry"' EXIT
dpkg-deb -x "$deb" "$entry"
desktop-file-validate "$entry/usr/share/applications/lumadel.desktop"
echo "desktop-file-validate: the entry is valid"

cmake -S . -B build-package -DLUMADEL_PACKAGE="$deb" -DLUMADEL_BUILD_BENCHMARK=OFF \
  -DLUMADEL_WERROR="${LUMADEL_WERROR:-OFF}" >/dev/null
cmake --build build-package --target package_test -j "$(nproc)" >/dev/null
ctest --test-dir build-package --output-on-failure --no-tests=error -L package -j "$(nproc)"
