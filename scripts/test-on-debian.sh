#!/usr/bin/env bash
# Proves the project on a fresh, minimal Debian system of a release (trixie, say), made from
# this machine with scripts/fresh-debian.sh: a clean clone of the repository's committed
# state goes in, with only git, cmake and g++ installed as the README asks, and the
# README's commands run there one after another; the tests start their own displays
# inside. Needs root.
#   test-on-debian.sh RELEASE             run.sh (its screenshot kept), test.sh,
#                                         test-sanitizers.sh, test-windows.sh and
#                                         test-gpu-drivers.sh there, then
#                                         the Debian package built there is tested here
#                                         by test-package.sh in a fresh system of RELEASE
#   test-on-debian.sh RELEASE COMMAND...  that command instead, from the clone's folder
#   test-on-debian.sh RELEASE --arch ARCH [COMMAND...]
#                                         the same on a system of Debian's architecture ARCH
#                                         (arm64, say), under qemu-user when it is foreign
# Whatever the commands leave in /out inside ends up in build-RELEASE/ (build-RELEASE-ARCH/)
# here.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
release=${1:?usage: test-on-debian.sh RELEASE [--arch ARCH] [COMMAND...]}
shift
arch=
if [ "${1:-}" = --arch ]; then
  arch=${2:?test-on-debian.sh: --arch needs an architecture}
  shift 2
fi

out=$root/build-$release${arch:+-$arch}
rm -rf "$out"
mkdir -p "$out"
clone=$(mktemp -d)
trap 'rm -rf "$clone"' EXIT
git clone --quiet --no-hardlinks "$root" "$clone/lumadel"

if [ $# -eq 0 ]; then
  set -- bash -c 'bash scripts/run.sh && cp build/lumadel-screenshot.png /out/ &&
    bash scripts/test.sh && bash scripts/test-sanitizers.sh && bash scripts/test-windows.sh &&
    bash scripts/test-gpu-drivers.sh && cp "$(bash scripts/build-deb.sh | tail -n 1)" /out/'
  package_test=yes
fi
echo "On a fresh Debian $release${arch:+ $arch}: $*"
bash scripts/fresh-debian.sh "$release" ${arch:+--arch "$arch"} --include git,cmake,g++ \
  --in "$clone/lumadel" \
  --out "$out" -- /usr/bin/env --chdir=/in/lumadel "$@"

if [ -n "${package_test:-}" ]; then
  bash scripts/test-package.sh "$(ls "$out"/*.deb)" "$release"
fi
