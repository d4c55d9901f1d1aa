# shellcheck shell=bash
# Sourced by check-shaders.sh and show-gpu-code.sh: where and how they run the GPU cases;
# bench-gpu.sh and the GPU driver suite take its Intel shim. Sourcing it needs nothing set:
# it finds the source folder from its own place and sources packages.sh itself.
# On Debian 13 the machine's own drivers run the cases of its architecture, once what they
# need is installed; elsewhere, and for arm64 on an amd64 machine with qemu-user-static, a
# Debian 13 system that scripts/support/fresh-debian.sh makes once, as root, and keeps runs
# them. Both scripts share that system, its builds and its daily Mesa update.
#   build_tool TARGET BUILD [CMAKE OPTION]...     builds TARGET, prints the program's path
#   needs_intel_shim ARCH [TABLE]                 whether ARCH's cases take the Intel shim
#   use_intel_shim ARCH [TABLE]                   exports LUMADEL_INTEL_SHIM where they do
#   gpu_system ARCH                               the kept system of ARCH's cases
#   in_gpu_system ARCH IN REFRESH COMMAND...      runs COMMAND in that system
#   gpu_needs_root NAME PACKAGES RERUN            tells a user what to run as root; exit 3
# SC2034 (assigned but unused) is off: the scripts that source this file read the values.
# shellcheck disable=SC2034
# shellcheck source=scripts/lib/packages.sh
source "${BASH_SOURCE[0]%/*}/packages.sh"

# The source folder, two levels above this file.
gpu_source=$(cd "${BASH_SOURCE[0]%/*}/../.." && pwd)
gpu_release=trixie
# The kept systems' one place, the same with sudo or without.
gpu_systems=/var/cache/lumadel/shader-check
# Inside a kept system, the folder that keeps the repository's files and the builds.
gpu_kept=/var/cache/lumadel-shader-check
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
else
  as_root=(sudo)
fi
# How a command to run as root starts: with sudo where it is installed.
rerun_prefix=''
! command -v sudo > /dev/null || rerun_prefix='sudo '

# build_tool TARGET BUILD [CMAKE OPTION]...: builds TARGET of the source in the folder BUILD
# and prints the program's path. The folder is kept, so a later run builds nothing.
build_tool() {
  local target=$1 build=$2 program
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$gpu_source" -B "$build" -DLUMADEL_BUILD_TESTS=OFF "${@:3}" >"$build.log" 2>&1 ||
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
  [ -n "$(python3 "$gpu_source/tools/gpu/gpu.py" cases --arch "$1" ${2:+--table "$2"} \
            --intel-shim)" ]
}

# use_intel_shim ARCH [TABLE]: where ARCH's cases need the Intel shim, finds or builds it,
# once, and exports LUMADEL_INTEL_SHIM.
use_intel_shim() {
  if [ -z "${LUMADEL_INTEL_SHIM:-}" ] && needs_intel_shim "$@"; then
    LUMADEL_INTEL_SHIM=$(bash "$gpu_source/scripts/support/build-intel-shim.sh" | tail -n 1) ||
      return 1
    export LUMADEL_INTEL_SHIM
  fi
}

# gpu_system ARCH: the folder of the kept Debian 13 system that runs ARCH's cases.
gpu_system() {
  echo "$gpu_systems/debian-$gpu_release-$1"
}

# in_gpu_system ARCH IN REFRESH COMMAND...: runs COMMAND in the kept Debian 13 system of
# ARCH, in a copy of the repository's files at $gpu_kept, where the builds stay, with the
# folder IN seen inside as /in/NAME. Prints what COMMAND prints on its standard output and
# returns its status; 125 when the system itself could not run it. What the system prints
# goes to stderr. REFRESH non-empty makes the system anew.
in_gpu_system() {
  local arch=$1 in=$2 refresh=$3
  shift 3
  local system out status=0
  system=$(gpu_system "$arch")
  [ -z "$refresh" ] || rm -rf --one-file-system "$system"
  local arch_option=()
  [ "$arch" = "$(dpkg --print-architecture)" ] || arch_option=(--arch "$arch")
  local packages
  packages=$(IFS=,; echo "${build_packages[*]},${drm_shim_packages[*]}")
  [ -f "$system/complete" ] ||
    echo "Making the Debian 13 system for the $arch cases in $system (once)" >&2
  mkdir -p "$gpu_systems"
  # Once a day, the system's Mesa is brought up to the release's own (the Intel shim is
  # rebuilt when the drivers' version changes); with no network the run goes on as it is.
  local update=:
  if [ -z "$(find "$system/mesa-checked" -mtime -1 2>/dev/null)" ]; then
    update='{ apt-get -qq update && apt-get -qq -y dist-upgrade >/dev/null && touch /out/updated ||
      echo "the system could not be brought up to date" >&2; }'
  fi
  out=$(mktemp -d)
  # COMMAND's output and status come out through /out.
  flock "$gpu_systems/.lock" bash "$gpu_source/scripts/support/fresh-debian.sh" \
    "$gpu_release" "${arch_option[@]}" --keep "$system" --include "$packages" \
    --tree "$gpu_source" --in "$in" --out "$out" -- \
    bash -c "$update"' && mkdir -p "$1" && cp -a /in/lumadel/. "$1"/ && cd "$1" && shift &&
      { status=0; "$@" > /out/stdout || status=$?; echo "$status" > /out/status; }' \
    - "$gpu_kept" "$@" >&2 || true
  if [ ! -f "$out/status" ]; then
    rm -rf "$out"
    return 125
  fi
  cat "$out/stdout"
  status=$(cat "$out/status")
  [ ! -f "$out/updated" ] || touch "$system/mesa-checked"
  rm -rf "$out"
  return "$status"
}

# gpu_needs_root NAME PACKAGES RERUN: as a user, what to run when the cases need packages
# that only root can install (the one command of packages.sh's tell_install_command, for
# the script NAME), or RERUN, the script's command as root; ends the script with status 3.
gpu_needs_root() {
  local packages
  read -ra packages <<< "$2"
  tell_install_command "$1" "${packages[@]}" >&2
  echo "or run it as root: $3" >&2
  exit 3
}
