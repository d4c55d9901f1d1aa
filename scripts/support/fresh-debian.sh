#!/usr/bin/env bash
# Runs a command as root in a fresh, minimal Debian system that mmdebstrap makes in a
# temporary folder from Debian's packages, as a new machine of that release would be.
# Apt inside takes the machine's own apt sources with only the release changed. Afterwards
# everything is stopped, unmounted and removed, also when a step fails.
#   fresh-debian.sh RELEASE [--arch ARCH] [--tree DIR] [--in PATH]... [--out DIR]
#                   [--include PACKAGES] [--keep DIR] -- COMMAND...
#     --arch ARCH         a system of Debian's architecture ARCH (arm64, say) instead of the
#                         machine's own; a foreign one runs under qemu-user through
#                         binfmt_misc, which the script sets up when it is not
#     --tree DIR          copies the working tree of the git repository DIR into the system
#                         as /in/lumadel (scripts/lib/working-tree.sh: what git tracks,
#                         changed or not, and the untracked files it does not ignore). This is
#                         how every command inside sees the project: the working tree, which
#                         on CI's clean clone is the commit.
#     --in PATH           copies PATH into the system's /in/ before the command runs
#     --out DIR           the machine's DIR, seen inside as /out, for what the command leaves
#     --include PACKAGES  comma-separated packages installed with the system itself
#     --keep DIR          makes the system in DIR once and keeps it there: a later run with
#                         the same DIR reuses it (its /in emptied first); removing DIR makes
#                         it anew
# The command's status is the script's. The system shares the machine's kernel and its
# abstract socket namespace, where X servers listen and X clients look first: a server
# inside must hold its number's abstract socket itself, which Weston does not ensure
# where no time zone is set (the tests check it: tests/support/virtual_display.cpp).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib/apt-sources.sh"
source "$root/scripts/lib/packages.sh"
source "$root/scripts/lib/working-tree.sh"

release=$1
shift
inputs=() output='' include='' arch='' keep='' tree=''
while [ $# -gt 0 ]; do
  case "$1" in
    --tree) tree=$(realpath "$2"); shift 2 ;;
    --in) inputs+=("$(realpath "$2")"); shift 2 ;;
    --out) output=$(realpath "$2"); shift 2 ;;
    --include) include=$2; shift 2 ;;
    --keep) keep=$(realpath -m "$2"); shift 2 ;;
    --arch) arch=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "fresh-debian.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: fresh-debian.sh RELEASE [options] -- COMMAND..." >&2; exit 2; }
if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-debian.sh: needs root (mmdebstrap, mount, chroot)" >&2
  exit 2
fi
# mount is no essential package: a minimal machine may lack it.
install_missing mmdebstrap debian-archive-keyring mount

# A foreign architecture's programs run through qemu-user's static emulator, which the
# kernel starts for them once binfmt_misc knows it. Its "F" flag makes the kernel open the
# emulator here, so the system needs no copy of it.
if [ -n "$arch" ] && [ "$arch" != "$(dpkg --print-architecture)" ]; then
  case "$arch" in
    arm64) emulator=qemu-aarch64 ;;
    armhf | armel) emulator=qemu-arm ;;
    i386) emulator= ;;
    *) emulator=qemu-$arch ;;
  esac
  if [ -n "$emulator" ]; then
    # arch-test is how mmdebstrap checks that the architecture's programs run.
    install_missing qemu-user-static binfmt-support arch-test
    [ -e /proc/sys/fs/binfmt_misc/register ] ||
      mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    grep -qx enabled "/proc/sys/fs/binfmt_misc/$emulator" 2>/dev/null ||
      update-binfmts --enable "$emulator"
  fi
fi

if [ -n "$keep" ]; then
  work=$keep
  mkdir -p "$work"
else
  work=$(mktemp -d /var/tmp/lumadel-debian-XXXXXX)
fi
system=$work/system

# Processes still running inside, then every mount under the folder, deepest first; the
# folder goes only when nothing is mounted there any more, so the removal cannot reach the
# machine's own /dev.
cleanup() {
  local status=$? pid mounts
  for pid in /proc/[0-9]*; do
    [ "$(readlink "$pid/root" 2>/dev/null)" = "$system" ] && kill -KILL "${pid#/proc/}" 2>/dev/null
  done
  mounts=$(awk -v s="$system" '$2 == s || index($2, s "/") == 1 { print $2 }' /proc/mounts |
             sort -r)
  for mount in $mounts; do
    umount -R "$mount" 2>/dev/null || umount -R -l "$mount" 2>/dev/null || true
  done
  if awk -v s="$system" '$2 == s || index($2, s "/") == 1 { found = 1 } END { exit !found }' \
       /proc/mounts; then
    echo "fresh-debian.sh: mounts remain under $system; it is left in place" >&2
    exit 1
  fi
  # A kept system stays, once it is complete.
  if [ -z "$keep" ]; then
    rm -rf --one-file-system "$work"
  elif [ ! -f "$work/complete" ]; then
    rm -rf --one-file-system "$system"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -z "$keep" ] || [ ! -f "$work/complete" ]; then
  rm -rf --one-file-system "$system"
  apt_sources deb "$release" > "$work/sources"
  echo "Making a fresh Debian $release${arch:+ $arch} system in $system"
  mmdebstrap --quiet --variant=apt --aptopt="DPkg::Lock::Timeout \"$apt_lock_timeout\"" \
    ${arch:+--arch="$arch"} ${include:+--include="$include"} "$release" "$system" "$work/sources"
  [ -z "$keep" ] || touch "$work/complete"
fi

# The system is a mount of its own, private, so that a command inside can make a mount
# namespace whose mounts stay its own (unshare --mount needs its root to be a mount).
mount --bind "$system" "$system"
mount --make-private "$system"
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

chroot "$system" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" ${CI:+CI="$CI"} \
  ${LUMADEL_WERROR:+LUMADEL_WERROR="$LUMADEL_WERROR"} "$@"
