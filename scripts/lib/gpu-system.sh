# shellcheck shell=bash
# Sourced by check-shaders.sh and show-gpu-code.sh: where and how they run the GPU cases;
# bench-gpu.sh and test-gpu-drivers.sh take its Intel shim.
# On Debian 13 the machine's own drivers run the cases of its architecture, once what they
# need is installed; elsewhere, and for arm64 on an amd64 machine with qemu-user-static, a
# Debian 13 system that scripts/support/fresh-debian.sh makes once, as root, and keeps runs
# them. Both scripts share that system, its builds and its daily Mesa update.
# The sourcing script sets root (the source folder) and sources packages.sh first.
# SC2034 (assigned but unused) is off: the scripts that source this file read the values;
# SC2154 (referenced but not assigned): root and build_packages are theirs.
# shellcheck disable=SC2034,SC2154

gpu_release=trixie
# The kept systems' one place, the same with sudo or without.
systems=/var/cache/lumadel/shader-check
# Inside a kept system, the folder that keeps the repository's files and the builds.
kept=/var/cache/lumadel-shader-check
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
else
  as_root=(sudo)
fi
# How a command to run as root starts: with sudo where it is installed.
rerun_prefix=''
! command -v sudo > /dev/null || rerun_prefix='sudo '


# build_tool TARGET BUILD [CMAKE OPTION]...: builds TARGET of the source in $root in the
# folder BUILD and prints the program's path. The folder is kept, so a later run builds
# nothing.
build_tool() {
  local target=$1 build=$2 program
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DLUMADEL_BUILD_TESTS=OFF "${@:3}" >"$build.log" 2>&1 ||
      { cat "$build.log" >&2; return 1; }
  fi
  cmake --build "$build" --target "$target" -j "$(nproc)" >"$build.log" 2>&1 ||
    { cat "$build.log" >&2; return 1; }
  rm -f "$build.log"
  program=$(find "$build" -name "$target" -type f -perm -u+x -print -quit)
  [ -n "$program" ] || { echo "no $target built in $build" >&2; return 1; }
  echo "$program"
}

# needs_intel_shim ARCH [TABLE]: whether ARCH's cases (of the GPU table, or of TABLE) hold
# one that takes the Intel shim, which no package ships and build-intel-shim.sh builds.
needs_intel_shim() {
  [ -n "$(python3 "$root/tools/gpu/gpu.py" cases --arch "$1" ${2:+--table "$2"} --intel-shim)" ]
}

# use_intel_shim ARCH [TABLE]: where ARCH's cases need the Intel shim, finds or builds it,
# once, and exports LUMADEL_INTEL_SHIM.
use_intel_shim() {
  if [ -z "${LUMADEL_INTEL_SHIM:-}" ] && needs_intel_shim "$@"; then
    LUMADEL_INTEL_SHIM=$(bash "$root/scripts/support/build-intel-shim.sh" | tail -n 1) || return 1
    export LUMADEL_INTEL_SHIM
  fi
}

# in_gpu_system ARCH IN OUT REFRESH COMMAND: COMMAND (a bash command line) in the kept
# Debian 13 system of ARCH, with the folder IN seen inside as /in/NAME and the folder OUT
# as /out, after the repository's files are copied on to $kept, where the builds stay.
# REFRESH non-empty makes the system anew. What the system prints goes to stderr.
in_gpu_system() {
  local arch=$1 in=$2 out=$3 refresh=$4 command=$5
  local system=$systems/debian-$gpu_release-$arch
  [ -z "$refresh" ] || rm -rf --one-file-system "$system"
  local arch_option=()
  [ "$arch" = "$(dpkg --print-architecture)" ] || arch_option=(--arch "$arch")
  local packages
  packages=$(IFS=,; echo "${build_packages[*]},${drm_shim_packages[*]}")
  [ -f "$system/complete" ] ||
    echo "Making the Debian 13 system for the $arch cases in $system (once)" >&2
  mkdir -p "$systems"
  # Once a day, the system's Mesa is brought up to the release's own (the Intel shim is
  # rebuilt when the drivers' version changes); with no network the run goes on as it is.
  local update=:
  if [ -z "$(find "$system/mesa-checked" -mtime -1 2>/dev/null)" ]; then
    update='{ apt-get -qq update && apt-get -qq -y dist-upgrade >/dev/null && touch /out/updated ||
      echo "the system could not be brought up to date" >&2; }'
  fi
  flock "$systems/.lock" bash "$root/scripts/support/fresh-debian.sh" "$gpu_release" \
    "${arch_option[@]}" --keep "$system" --include "$packages" --tree "$root" \
    --in "$in" --out "$out" -- \
    bash -c "$update && mkdir -p $kept && cp -a /in/lumadel/. $kept/ && $command" >&2 ||
    return 1
  [ ! -f "$out/updated" ] || touch "$system/mesa-checked"
}

# gpu_needs_root PACKAGES RERUN: as a user, what to run when the cases need packages that
# only root can install (the one command of packages.sh's tell_install_command); ends the
# script with status 3.
gpu_needs_root() {
  local packages
  read -ra packages <<< "$1"
  tell_install_command "$(basename "$0")" "${packages[@]}" >&2
  echo "or run it as root: $2" >&2
  exit 3
}
