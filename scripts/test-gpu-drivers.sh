#!/usr/bin/env bash
# The GPU driver suite: the program's GL calls and shaders on the real GL drivers of the GPUs
# in the GPU table (tools/gpu/cases.tsv), run with no GPU through Mesa's drm-shim (ctest
# label gpu-drivers).
# In a Debian 13 (trixie) system it builds the suite in build/ with LUMADEL_GPU_DRIVERS on
# (scripts/support/build-gpu-suite.sh), installing what it needs there, and runs the cases
# of that system's architecture (scripts/support/run-gpu-suite.sh); on amd64 with the Intel
# shim too, which no package ships (scripts/support/build-intel-shim.sh builds it once).
# Anywhere else it does so in a fresh Debian 13 system made by scripts/test-on-debian.sh.
# For another architecture, the suite is cross-built natively, in a fresh Debian 13 system
# of this machine's architecture (as build-deb.sh --arch builds the package), and run in
# another such system, to which that architecture's drivers and libraries are added
# (multiarch): there only the suite's programs, the drivers they load and the tools that
# load them run under qemu-user, while apt, dpkg, ctest, Python and the display server are
# the machine's own; after its cases, the shader check of the shipped pair on them, with
# the suite's own harness.
#   test-gpu-drivers.sh                 the cases of this system's architecture
#   test-gpu-drivers.sh --arch ARCH     those of Debian's architecture ARCH (arm64, amd64)
#   test-gpu-drivers.sh --cross-build ARCH
#                                       only the cross build for ARCH: the suite's programs,
#                                       packed as build-gpu-drivers-ARCH/suite.tar for a
#                                       fresh system (with build-gpu-drivers-ARCH/architecture)
#   test-gpu-drivers.sh --built DIR     the cases of the suite built in DIR, run without
#                                       building: in a Debian 13 system, or, for a cross
#                                       build of --cross-build, in a fresh one
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/apt-sources.sh

usage() {
  echo "usage: test-gpu-drivers.sh [--arch ARCH | --cross-build ARCH | --built DIR]" >&2
  exit 2
}
arch=$(dpkg --print-architecture)
wanted=$arch built='' cross=''
case "${1:-}" in
  --arch) [ $# -eq 2 ] || usage; wanted=$2 ;;
  --built) [ $# -eq 2 ] || usage; built=$(cd "$OLDPWD" && realpath -m -- "$2") ;;
  --cross-build) [ $# -eq 2 ] || usage; cross=$2 ;;
  '') [ $# -eq 0 ] || usage ;;
  *) echo "test-gpu-drivers.sh: unknown option $1" >&2; usage ;;
esac

# cross_build ARCH: the suite cross-built for ARCH in a fresh Debian 13 system; its
# suite.tar and architecture come out to build-gpu-drivers-ARCH/.
cross_build() {
  local out=$PWD/build-gpu-drivers-$1
  rm -rf "$out"
  mkdir -p "$out"
  bash scripts/support/fresh-debian.sh trixie --tree . --out "$out" -- \
    /usr/bin/env --chdir=/in/lumadel bash -c \
    'bash scripts/support/build-gpu-suite.sh "build-gpu-drivers-$1" "$1" &&
      cp "build-gpu-drivers-$1/suite.tar" "build-gpu-drivers-$1/architecture" /out/' - "$1"
}

# run_built DIR: the suite built in DIR; one of another architecture in a fresh Debian 13
# system, which unpacks its suite.tar.
run_built() {
  local suite_arch
  suite_arch=$(cat "$1/architecture" 2>/dev/null || echo "$arch")
  if [ "$suite_arch" = "$arch" ]; then
    [ "$(running_release)" = trixie ] ||
      { echo "test-gpu-drivers.sh: --built runs in a Debian 13 system" >&2; exit 2; }
    bash scripts/support/run-gpu-suite.sh "$1"
    return
  fi
  [ -f "$1/suite.tar" ] ||
    { echo "test-gpu-drivers.sh: no suite.tar in $1 (test-gpu-drivers.sh --cross-build" \
        "$suite_arch makes it)" >&2; exit 2; }
  bash scripts/support/fresh-debian.sh trixie --tree . --in "$1/suite.tar" -- \
    /usr/bin/env --chdir=/in/lumadel bash -c \
    'tar -xf /in/suite.tar && bash scripts/support/run-gpu-suite.sh "build-gpu-drivers-$1"' \
    - "$suite_arch"
}

if [ -n "$cross" ]; then
  cross_build "$cross"
  echo "$PWD/build-gpu-drivers-$cross/suite.tar"
elif [ -n "$built" ]; then
  run_built "$built"
elif [ "$wanted" != "$arch" ]; then
  # Built in one fresh system, run in another.
  cross_build "$wanted"
  run_built "build-gpu-drivers-$wanted"
elif [ "$(running_release)" = trixie ]; then
  bash scripts/support/build-gpu-suite.sh build
  bash scripts/support/run-gpu-suite.sh build
else
  bash scripts/test-on-debian.sh trixie bash -c \
    'bash scripts/support/build-gpu-suite.sh build && bash scripts/support/run-gpu-suite.sh build'
fi
