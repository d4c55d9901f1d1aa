#!/usr/bin/env bash
# Runs a command as root in a fresh, minimal Debian system that mmdebstrap makes in a
# temporary folder from Debian's packages, as a new machine of that release would be.
# Apt inside takes the machine's own apt sources with only the release changed. Afterwards
# everything is stopped, unmounted and removed, also when a step fails.
#   fresh-debian.sh RELEASE [--arch ARCH] [--tree DIR] [--in PATH]... [--out DIR]
#                   [--bind DIR PATH]... [--include PACKAGES] [--keep DIR] [--plain-root]
#                   -- COMMAND...
#   fresh-debian.sh RELEASE [--arch ARCH] [--include PACKAGES] --prepare
#     --arch ARCH         a system of Debian's architecture ARCH (arm64, say) instead of the
#                         machine's own; a foreign one runs under qemu-user through
#                         binfmt_misc, which the script sets up when it is not
#     --tree DIR          copies the project's working tree in DIR into the system as
#                         /in/lumadel, a clone or a tree without .git alike (which files go
#                         in: scripts/lib/working-tree.sh). This is how every command inside
#                         sees the project: the working tree, which on CI's clean clone is
#                         the commit.
#     --in PATH           copies PATH into the system's /in/ before the command runs
#     --out DIR           the machine's DIR, seen inside as /out, for what the command leaves
#     --bind DIR PATH     the machine's DIR, seen inside as PATH (a container's shared
#                         /tmp/.X11-unix, say: PATH may lie in the system's own /tmp)
#     --include PACKAGES  comma-separated packages installed with the system itself
#     --keep DIR          makes the system in DIR once and keeps it there: a later run with
#                         the same DIR reuses it (its /in emptied first); removing DIR makes
#                         it anew
#     --plain-root        the system's root is a folder, not a mount point, as in a chroot
#                         entered by hand (mmdebstrap's, schroot's, pbuilder's): a mount
#                         namespace made inside cannot be made private
#     --prepare           only makes the shared system of LUMADEL_SYSTEMS (below), so that
#                         it is ready when the calls come
# Where LUMADEL_SYSTEMS names a folder (CI sets one for its run), each distinct system
# (release, architecture, included packages) is made there once, under a lock that a
# concurrent call waits on, and each call without --keep runs in an overlay of its own on
# it: the overlay's upper layer is in the call's temporary folder, which goes afterwards,
# so that no call sees what another did inside. The packages that mmdebstrap and apt-get
# inside download are kept once there too (apt-archives/), hard-linked into each system's
# /var/cache/apt/archives before it starts and the new ones linked back after, so that no
# two calls share apt's lock of that folder. Removing the folder (remove_systems in
# scripts/lib/systems.sh) ends all of it.
# The command's status is the script's. The system shares the machine's kernel and its
# abstract socket namespace, where X servers listen and X clients look first: a server
# inside must hold its number's abstract socket itself, which Weston does not ensure
# where no time zone is set (the tests check it: tests/support/virtual_display.cpp).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
# The paths given are the caller's.
cd "$OLDPWD"
source "$root/scripts/lib/apt-sources.sh"
source "$root/scripts/lib/emulation.sh"
source "$root/scripts/lib/packages.sh"
source "$root/scripts/lib/systems.sh"
source "$root/scripts/lib/working-tree.sh"

usage() {
  echo "usage: fresh-debian.sh RELEASE [options] -- COMMAND..." >&2
  exit 2
}

# The command line, read whole into variables before anything is done.
[ $# -gt 0 ] || usage
release=$1
shift
inputs=() output='' include='' arch='' keep='' tree='' prepare='' plain_root='' binds=()
while [ $# -gt 0 ]; do
  case "$1" in
    --tree) tree=$(realpath "$2"); shift 2 ;;
    --in) inputs+=("$(realpath "$2")"); shift 2 ;;
    --out) output=$(realpath "$2"); shift 2 ;;
    --bind) binds+=("$(realpath "$2")" "$3"); shift 3 ;;
    --plain-root) plain_root=yes; shift ;;
    --include) include=$2; shift 2 ;;
    --keep) keep=$(realpath -m "$2"); shift 2 ;;
    --arch) arch=$2; shift 2 ;;
    --prepare) prepare=yes; shift ;;
    --) shift; break ;;
    *) echo "fresh-debian.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || [ -n "$prepare" ] || usage

# Where the system comes from, one of three:
#   shared  made once in LUMADEL_SYSTEMS, each call in an overlay of its own on it;
#   kept    made once in --keep's folder, each call in it (a kept system is its own: it is
#           made as without LUMADEL_SYSTEMS);
#   alone   made for the call in a temporary folder, which goes with it.
if [ -n "$keep" ]; then
  origin=kept
elif [ -n "${LUMADEL_SYSTEMS:-}" ]; then
  origin=shared
else
  origin=alone
fi
if [ -n "$prepare" ] && [ "$origin" != shared ]; then
  echo "fresh-debian.sh: --prepare makes the shared system of LUMADEL_SYSTEMS, and is set" \
    "without --keep" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-debian.sh: needs root (mmdebstrap, mount, chroot)" >&2
  exit 2
fi

# A foreign architecture's programs run through qemu-user's static emulator, which the
# kernel starts for them once binfmt_misc knows it. Its "F" flag makes the kernel open the
# emulator here, so the system needs no copy of it.
set_up_emulation() {
  local emulator
  [ -n "$arch" ] || return 0
  emulator=$(qemu_emulator "$arch")
  [ -n "$emulator" ] || return 0
  # arch-test is how mmdebstrap checks that the architecture's programs run.
  install_missing qemu-user-static binfmt-support arch-test
  [ -e /proc/sys/fs/binfmt_misc/register ] ||
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  grep -qx enabled "/proc/sys/fs/binfmt_misc/$emulator" 2>/dev/null ||
    update-binfmts --enable "$emulator"
  emulate_cpu "$arch"
}

# mmdebstrap ROOT SOURCES [OPTION]...: makes the system in ROOT.
make_system() {
  mmdebstrap --quiet --variant=apt --aptopt="DPkg::Lock::Timeout \"$apt_lock_timeout\"" \
    ${arch:+--arch="$arch"} ${include:+--include="$include"} "${@:3}" "$release" "$1" "$2"
}

# The system's root is a mount of its own, made private, so that a command inside can make
# a mount namespace whose mounts stay its own (unshare --mount needs its root to be a
# mount). With --plain-root the mount is that of the folder that holds the system, whose
# root is then a folder of it, as in a chroot entered by hand (mmdebstrap's, schroot's).
# root_mount HOLDER NAME, for a system in HOLDER/NAME: sets shown, the folder the mount
# shows, and inside, the system's root within the mount ('' for the mount itself).
root_mount() {
  if [ -n "$plain_root" ]; then
    shown=$1 inside=/$2
  else
    shown=$1/$2 inside=''
  fi
}

# stop_and_unmount SYSTEM [MOUNT]: the processes still running in a system, then every
# mount under it (or under MOUNT, the folder whose mount holds it), deepest first; the
# folder goes only when nothing is mounted there any more, so the removal cannot reach the
# machine's own /dev.
stop_and_unmount() {
  local pid
  for pid in /proc/[0-9]*; do
    [ "$(readlink "$pid/root" 2>/dev/null)" = "$1" ] && kill -KILL "${pid#/proc/}" 2>/dev/null
  done
  unmount_under "${2:-$1}" && return 0
  echo "fresh-debian.sh: mounts remain under ${2:-$1}; it is left in place" >&2
  return 1
}

# The shared system, made by the first call under its lock; one that comes meanwhile
# waits for it there. Sets shared, its folder, and archives, the packages kept for all.
take_shared_system() {
  local systems lock
  mkdir -p "$LUMADEL_SYSTEMS"
  systems=$(realpath "$LUMADEL_SYSTEMS")
  archives=$systems/apt-archives
  mkdir -p "$archives" "$systems/calls"
  calls=$systems/calls
  shared=$systems/$(shared_system_name "$release" "${arch:-$(dpkg --print-architecture)}" \
                      "$include")
  exec {lock}> "$shared.lock"
  flock "$lock"
  if [ ! -f "$shared/complete" ]; then
    making=yes
    stop_and_unmount "$shared/root"
    rm -rf --one-file-system "$shared"
    mkdir -p "$shared"
    apt_sources deb "$release" > "$shared/sources"
    echo "Making the Debian $release${arch:+ $arch} system that this run's calls share," \
      "in $shared/root"
    # mmdebstrap takes the packages already downloaded, and keeps the ones it downloads
    # (the essential ones too) for the copy to the shared cache.
    make_system "$shared/root" "$shared/sources" --skip=essential/unlink,cleanup/apt/cache \
      --setup-hook="mkdir -p \"\$1/var/cache/apt/archives\" && find $(printf %q "$archives") \
        -maxdepth 1 -name '*.deb' -exec ln -t \"\$1/var/cache/apt/archives\" {} +"
    link_debs "$shared/root/var/cache/apt/archives" "$archives"
    # What apt-get clean leaves, as mmdebstrap's own cleanup does.
    rm -rf --one-file-system "$shared/root/var/cache/apt/archives/"*.deb \
      "$shared/root/var/cache/apt/archives/partial/"* "$shared/root/var/cache/apt/"*.bin
    touch "$shared/complete"
    making=''
  fi
  exec {lock}>&-
}

# The call's overlay on the shared system: its upper layer in the call's own folder, with
# the cached packages hard-linked into it, in folders that have the system's owners and
# modes. The mount holds the shared system's folder (tree/, with --plain-root) or is the
# system (system/).
overlay_on_shared_system() {
  local lower folder
  work=$(mktemp -d "$calls/XXXXXX")
  mkdir "$work/upper" "$work/overlay"
  root_mount "$shared" root
  lower=$shown
  mounted=$work/system
  [ -z "$inside" ] || mounted=$work/tree
  layer=$work/upper$inside
  mkdir -p "$mounted" "$layer"
  chown --reference="$shared/root" "$layer"
  chmod --reference="$shared/root" "$layer"
  for folder in var var/cache var/cache/apt var/cache/apt/archives; do
    mkdir "$layer/$folder"
    chown --reference="$shared/root/$folder" "$layer/$folder"
    chmod --reference="$shared/root/$folder" "$layer/$folder"
  done
  link_debs "$archives" "$layer/var/cache/apt/archives"
  mount -t overlay overlay -o "lowerdir=$lower,upperdir=$work/upper,workdir=$work/overlay" \
    "$mounted"
  mount --make-private "$mounted"
  system=$mounted$inside
  echo "Making a fresh Debian $release${arch:+ $arch} system in $system"
}

# The call's own system in WORK (made unless a kept one is complete there), bound on itself
# as a private mount.
own_system() {
  work=$1
  system=$work/system
  if [ "$origin" = alone ] || [ ! -f "$work/complete" ]; then
    rm -rf --one-file-system "$system"
    apt_sources deb "$release" > "$work/sources"
    echo "Making a fresh Debian $release${arch:+ $arch} system in $system"
    make_system "$system" "$work/sources"
    [ "$origin" != kept ] || touch "$work/complete"
  fi
  root_mount "$work" system
  mounted=$shown
  mount --bind "$mounted" "$mounted"
  mount --make-private "$mounted"
}

# What the system sees of the machine: its kernel's file systems, the machine's devices, a
# /tmp of its own, the machine's name servers; then /in with the tree and the inputs, /out
# and the folders bound in.
fill_system() {
  local input i
  mount -t proc proc "$system/proc"
  mount -t sysfs sys "$system/sys"
  mount --rbind /dev "$system/dev"
  mount --make-rslave "$system/dev"
  mount -t tmpfs tmpfs "$system/tmp"
  cp /etc/resolv.conf "$system/etc/resolv.conf" 2>/dev/null || true
  rm -rf --one-file-system "$system/in"
  mkdir -p "$system/in"
  [ -z "$tree" ] || copy_working_tree "$tree" "$system/in/lumadel"
  for input in "${inputs[@]}"; do
    cp -a "$input" "$system/in/"
  done
  if [ -n "$output" ]; then
    mkdir -p "$system/out"
    mount --bind "$output" "$system/out"
  fi
  for ((i = 0; i < ${#binds[@]}; i += 2)); do
    mkdir -p "$system${binds[i + 1]}"
    mount --bind "${binds[i]}" "$system${binds[i + 1]}"
  done
}

# On every exit: a shared system left half made (a failure, a signal) goes, while its lock
# is held; the call's system is stopped and unmounted; then what each origin keeps: the
# shared cache takes what apt-get inside downloaded, a kept system stays once it is
# complete, and the call's folder goes.
system='' making='' mounted=''
cleanup() {
  local status=$?
  if [ -n "$making" ]; then
    stop_and_unmount "$shared/root" || exit 1
    rm -rf --one-file-system "$shared"
  fi
  [ -n "$system" ] || exit "$status"
  stop_and_unmount "$system" "${mounted:-$system}" || exit 1
  case "$origin" in
    shared)
      link_debs "$layer/var/cache/apt/archives" "$archives" || status=1
      rm -rf --one-file-system "$work"
      ;;
    alone) rm -rf --one-file-system "$work" ;;
    kept) [ -f "$work/complete" ] || rm -rf --one-file-system "$system" ;;
  esac
  exit "$status"
}

# mount is no essential package: a minimal machine may lack it; copying the tree takes git.
install_missing mmdebstrap debian-archive-keyring mount ${tree:+git}
set_up_emulation
trap cleanup EXIT
trap 'exit 130' INT TERM
case "$origin" in
  shared)
    take_shared_system
    [ -z "$prepare" ] || exit 0
    overlay_on_shared_system
    ;;
  kept)
    mkdir -p "$keep"
    own_system "$keep"
    ;;
  alone) own_system "$(mktemp -d /var/tmp/lumadel-debian-XXXXXX)" ;;
esac
fill_system
chroot "$system" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" ${CI:+CI="$CI"} ${QEMU_CPU:+QEMU_CPU="$QEMU_CPU"} \
  ${LUMADEL_WERROR:+LUMADEL_WERROR="$LUMADEL_WERROR"} "$@"
