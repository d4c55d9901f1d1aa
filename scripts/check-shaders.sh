#!/usr/bin/env bash
# Checks a pair of shader files on the real GL drivers of the GPUs of the GPU table, run
# under Mesa's drm-shim with no GPU present: on each case lumadel-shader-check
# (tools/shader_check.cpp) compiles and links the pair with the program's own shader module
# and loader and draws one frame of the program's onDisplay, and what the driver reports,
# in the GL and on its stderr, becomes a verdict (tools/gpu/verdicts.py). No picture comes
# out, so the check cannot tell whether it looks right.
#   check-shaders.sh [--refresh] [--arch ARCH] [FOLDER]
#     FOLDER        holds toon-vert.txt and toon-frag.txt (default: data/, the shipped pair)
#     --refresh     makes the kept Debian 13 systems anew
#     --arch ARCH   only the cases of ARCH (amd64, arm64)
# A row per case: its name, verdict and renderer; then each line that explains a verdict
# once, with the count and names of the cases that gave it; then a summary that names the
# cases of each verdict but ok. What each verdict means and the exit statuses (2 for a
# wrong command line) are said once, in tools/gpu/verdicts.py: `python3 tools/gpu/gpu.py
# verdicts` prints them, as the README shows them.
# On Debian 13 the machine's own drivers run the cases of its architecture; as root it
# installs mesa-drm-shim and what else the check needs. Those of another architecture run
# there too, under qemu-user, where that architecture's drivers are installed beside the
# machine's (multiarch, as in CI) and LUMADEL_SHADER_CHECK_HARNESS names a harness built for
# it. Elsewhere, and for arm64 on an amd64 machine with qemu-user-static, it runs in a
# Debian 13 system that scripts/support/fresh-debian.sh makes once, as root, and keeps; it is
# reused, and its Mesa brought up to the release's own once a day. The system sees the
# working tree (fresh-debian.sh --tree). Where the check keeps that system and its builds is
# said in docs/shader-check.md ("Where it runs and what it keeps"). Each architecture's
# records come from scripts/support/shader-check-records.sh, here or in that system.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/apt-sources.sh
source scripts/lib/emulation.sh
source scripts/lib/gpu-system.sh

# Paths in the environment are the caller's, as those on the command line.
for path in LUMADEL_SHADER_CHECK_HARNESS LUMADEL_SHADER_CHECK_BUILD; do
  [ -z "${!path:-}" ] || export "$path=$(cd "$OLDPWD" && realpath -m -- "${!path}")"
done

release=$gpu_release
gpu=(python3 tools/gpu/gpu.py)
user=''
[ "$(id -u)" -eq 0 ] || user=yes

# The command that runs this check again as root: through sudo where it is installed.
rerun="${rerun_prefix}bash $0${*:+ $*}"

usage() {
  echo "usage: check-shaders.sh [--refresh] [--arch ARCH] [FOLDER]" >&2
  exit 2
}
refresh='' arches=(amd64 arm64)
while [ $# -gt 0 ]; do
  case "$1" in
    --refresh) refresh=yes; shift ;;
    --arch)
      [ $# -ge 2 ] || { echo "check-shaders.sh: --arch needs an architecture" >&2; usage; }
      arches=("$2"); shift 2 ;;
    -*) echo "check-shaders.sh: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
done
[ $# -le 1 ] || { echo "check-shaders.sh: one folder at most, not: $*" >&2; usage; }
# A folder named is the caller's.
folder=$PWD/data
[ $# -eq 0 ] || folder=$(cd "$OLDPWD" && realpath -m -- "$1")
for file in toon-vert.txt toon-frag.txt; do
  [ -f "$folder/$file" ] || { echo "check-shaders.sh: no $file in $folder" >&2; exit 2; }
done
machine_arch=$(dpkg --print-architecture)
# Whether the cases of ARCH, another architecture, run on this Debian 13 machine: its
# drivers are installed beside the machine's, and a harness built for it is given.
foreign_here() {
  [ "$1" != "$machine_arch" ] && [ "$(running_release)" = "$release" ] &&
    [ -n "${LUMADEL_SHADER_CHECK_HARNESS:-}" ] &&
    [ -z "$(missing_packages "mesa-drm-shim:$1" "libgl1-mesa-dri:$1")" ]
}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
notes=()
records=()

# The records of ARCH's cases in the kept Debian 13 system of that architecture: the
# repository's files and the pair go in, the records come out.
run_in_system() {
  local arch=$1
  if [ ! -d "$stage/shaders" ]; then
    mkdir -p "$stage/shaders"
    cp "$folder/toon-vert.txt" "$folder/toon-frag.txt" "$stage/shaders/"
  fi
  in_gpu_system "$arch" "$stage/shaders" "$refresh" \
    bash scripts/support/shader-check-records.sh "$arch" /in/shaders > "$stage/$arch.records"
}

# The GPU layer is Python's; on Debian 13 the check needs the drivers' stand-in and the
# build's packages too, and where the machine's cases take the Intel shim, what building it
# needs (scripts/support/build-intel-shim.sh): also where Python is missing, as the GPU
# layer alone can tell. Root installs them; a user is told the one command that installs
# them all.
needed=(python3)
if [ "$(running_release)" = "$release" ]; then
  needed=("${build_packages[@]}" "${drm_shim_packages[@]}")
  if [ -z "${LUMADEL_INTEL_SHIM:-}" ] && [[ " ${arches[*]} " == *" $machine_arch "* ]] &&
     { [ -n "$(missing_packages python3)" ] ||
       needs_intel_shim "$machine_arch"; }
  then
    needed+=(libgl1-mesa-dri "${intel_shim_packages[@]}")
  fi
fi
read -ra missing <<< "$(missing_packages "${needed[@]}")"
if [ -n "$user" ] && [ ${#missing[@]} -gt 0 ]; then
  tell_install_command check-shaders.sh "${missing[@]}" >&2
  echo "or run the check as root: $rerun" >&2
  exit 3
fi
install_missing python3 >&2
for arch in "${arches[@]}"; do
  [ -n "$("${gpu[@]}" cases --arch "$arch")" ] || continue
  # A build or a system that fails is the check's own failure, told apart from a verdict.
  if { [ "$arch" = "$machine_arch" ] && [ "$(running_release)" = "$release" ]; } ||
     foreign_here "$arch"; then
    bash scripts/support/shader-check-records.sh "$arch" "$folder" > "$stage/$arch.records" ||
      { echo "check-shaders.sh: the $arch cases could not run" >&2; exit 3; }
  elif [ "$arch" = "$machine_arch" ] || can_emulate "$arch"; then
    if [ -n "$user" ]; then
      kept_system=$(gpu_system "$arch")
      if [ -f "$kept_system/complete" ]; then
        notes+=("$arch: not run (the Debian 13 system in $kept_system runs as root: $rerun)")
      else
        notes+=("$arch: not run (making the Debian 13 system needs root: $rerun)")
      fi
      continue
    fi
    run_in_system "$arch" ||
      { echo "check-shaders.sh: the $arch cases could not run" >&2; exit 3; }
  else
    notes+=("$arch: not run (this machine cannot run $arch programs; qemu-user-static can)")
    continue
  fi
  records+=("$stage/$arch.records")
done

report=(report)
for note in "${notes[@]}"; do
  report+=(--note "$note")
done
if [ ${#records[@]} -eq 0 ]; then
  : > "$stage/none"
  records=("$stage/none")
fi
"${gpu[@]}" "${report[@]}" "${records[@]}"
