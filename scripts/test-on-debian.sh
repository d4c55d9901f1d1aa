#!/usr/bin/env bash
# Proves the project on a fresh, minimal Debian system of a release (trixie, say), made from
# this machine with scripts/support/fresh-debian.sh: the working tree goes in
# (scripts/lib/working-tree.sh says which files), with only git, cmake and g++ installed as
# the README asks, and the README's commands run there one after another; the tests start
# their own displays inside. Needs root.
#   test-on-debian.sh RELEASE             run.sh (its screenshot kept), on trixie the
#                                         shader check as a new user runs it
#                                         (tests/scripts/check_shaders_fresh_test.sh),
#                                         test.sh, test-sanitizers.sh, test-windows.sh
#                                         and, on trixie, test-gpu-drivers.sh there, then
#                                         the Debian package built there is tested here
#                                         by test-package.sh in a fresh system of RELEASE;
#                                         what does not run says so, and what runs it
#   test-on-debian.sh RELEASE COMMAND...  that command instead, from the tree's folder
#   test-on-debian.sh RELEASE [--arch ARCH] [--in PATH]... [COMMAND...]
#                                         the same on a system of Debian's architecture ARCH
#                                         (arm64, say), under qemu-user when it is foreign:
#                                         there run.sh and test.sh, less the tests that
#                                         cannot work under emulation (named below), then
#                                         the package that build-deb.sh cross-builds for
#                                         ARCH is tested by test-package.sh; --in copies
#                                         PATH into the system's /in/ for the command
# Whatever the commands leave in /out inside ends up in build-RELEASE/ (build-RELEASE-ARCH/)
# here.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
release=${1:?usage: test-on-debian.sh RELEASE [--arch ARCH] [--in PATH]... [COMMAND...]}
shift
arch=
inputs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --arch) arch=${2:?test-on-debian.sh: --arch needs an architecture}; shift 2 ;;
    --in) inputs+=(--in "${2:?test-on-debian.sh: --in needs a path}"); shift 2 ;;
    *) break ;;
  esac
done

out=$root/build-$release${arch:+-$arch}
rm -rf "$out"
mkdir -p "$out"

emulated=()
if [ -n "$arch" ] && [ "$arch" != "$(dpkg --print-architecture)" ]; then
  # Tests that cannot work under qemu-user, left out there by name (test.sh passes this to
  # ctest --exclude-regex):
  #   Memcheck: valgrind does not work under qemu-user. Debian 13's valgrind 3.24 running
  #   the program there was still in the GL driver's start-up (pthread_once in LLVM's pass
  #   registration) after 300 s, with no window.
  emulated=(LUMADEL_TEST_EXCLUDE='^Memcheck\.')
fi

# What the run with no command leaves out, and what runs it instead: said before it starts
# and again at the end.
not_run=()
if [ $# -eq 0 ] && [ ${#emulated[@]} -gt 0 ]; then
  # Under emulation: the README's commands. The package is cross-built for ARCH, which is
  # many times faster than building it under emulation, and tested in a fresh system of
  # ARCH by test-package.sh. The sanitizers and the Windows build are the machine's own.
  set -- bash -c 'bash scripts/run.sh && cp build/lumadel-screenshot.png /out/ &&
    bash scripts/test.sh'
  package_test=cross
  not_run=("test-sanitizers.sh and test-windows.sh, the machine's own: run them here"
           "the GPU driver suite, built here and run on $arch under emulation by:"
           "  bash scripts/test-gpu-drivers.sh --arch $arch")
elif [ $# -eq 0 ] && [ "$release" = trixie ]; then
  # The shader check first, as a new user runs it: the system has no drm-shim and no mount
  # yet. It checks the shipped pair on every case, so test.sh leaves that test out.
  set -- bash -c 'bash scripts/run.sh && cp build/lumadel-screenshot.png /out/ &&
    bash tests/scripts/check_shaders_fresh_test.sh &&
    LUMADEL_TEST_EXCLUDE="^ShaderCheckOnGpuDrivers\.data$" bash scripts/test.sh &&
    bash scripts/test-sanitizers.sh && bash scripts/test-windows.sh &&
    bash scripts/test-gpu-drivers.sh && cp "$(bash scripts/build-deb.sh | tail -n 1)" /out/'
  package_test=yes
elif [ $# -eq 0 ]; then
  # The GPU driver suite takes Debian 13's mesa-drm-shim. Anywhere else it makes a fresh
  # Debian 13 system of its own, which a fresh system does not make inside itself: the
  # machine runs it in one.
  set -- bash -c 'bash scripts/run.sh && cp build/lumadel-screenshot.png /out/ &&
    bash scripts/test.sh && bash scripts/test-sanitizers.sh && bash scripts/test-windows.sh &&
    cp "$(bash scripts/build-deb.sh | tail -n 1)" /out/'
  package_test=yes
  not_run=("the GPU driver suite (test-gpu-drivers.sh), which needs Debian 13's"
           "mesa-drm-shim; on a fresh Debian 13 it runs by:"
           "  bash scripts/test-on-debian.sh trixie")
fi
say_not_run() {
  [ ${#not_run[@]} -gt 0 ] || return 0
  echo "Not run in the Debian $release${arch:+ $arch} system:"
  printf '  %s\n' "${not_run[@]}"
}
say_not_run
echo "On a fresh Debian $release${arch:+ $arch}: $*"
bash scripts/support/fresh-debian.sh "$release" ${arch:+--arch "$arch"} --include git,cmake,g++ \
  --tree "$root" "${inputs[@]}" \
  --out "$out" -- /usr/bin/env --chdir=/in/lumadel "${emulated[@]}" "$@"

if [ "${package_test:-}" = yes ]; then
  bash scripts/test-package.sh "$(ls "$out"/*.deb)" "$release"
elif [ "${package_test:-}" = cross ]; then
  bash scripts/test-package.sh --arch "$arch" --release "$release"
fi
say_not_run
