#!/usr/bin/env bash
# Runs a command as root on a machine with no time zone: TZ unset and, in a mount namespace
# of the command's own, an /etc without localtime (a copy of the machine's, bound over it);
# the machine's /etc stays as it is. Weston (10 and 14) then takes a display number whose
# abstract socket another server holds, where with a time zone it skips the number itself,
# so the display tests meet the collision that their servers' check guards against.
# The namespace has a /tmp of its own too, so that what a server does there to the lock
# files and socket files of the numbers it takes reaches no other server's; it shares the
# machine's network, and so the abstract sockets that the collision needs. A folder of the
# machine's /tmp where the command's files may lie (the working folder, the clone) is bound
# into it.
#   without-time-zone.sh COMMAND...
# The command's status is the script's. Where / is no mount point (a chroot entered by
# hand, as mmdebstrap, schroot and pbuilder set them up), the namespace's mounts cannot be
# kept from the machine's: the script says so and ends with status 77, running nothing.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/packages.sh
# The command runs in the caller's folder.
cd "$OLDPWD"
[ $# -gt 0 ] || { echo "usage: without-time-zone.sh COMMAND..." >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "without-time-zone.sh: needs root (mount)" >&2; exit 2; }
# /proc/self/mountinfo lists no mount on / where the root is a folder of another mount,
# one that the kernel does not show here: mounts made under it would propagate to the
# machine wherever that mount is shared, and unshare cannot make it private.
if ! cut -d " " -f 5 /proc/self/mountinfo | grep -q -x /; then
  echo "without-time-zone.sh: / is no mount point here (a chroot?), so the mounts of a mount" >&2
  echo "namespace would reach the machine's: the command does not run without a time zone" >&2
  exit 77
fi
install_missing mount
copy=$(mktemp -d /run/lumadel-etc-XXXXXX)
machine_tmp=$(mktemp -d /run/lumadel-tmp-XXXXXX)
trap 'rm -rf "$copy"; rmdir "$machine_tmp"' EXIT
cp -a /etc/. "$copy/"
rm -f "$copy/localtime"
# The top folder of /tmp that holds the working folder, if any, stays where it is.
top=
case "$(pwd -P)" in
  /tmp/?*) top=$(pwd -P); top=${top#/tmp/}; top=/tmp/${top%%/*} ;;
esac
status=0
env -u TZ unshare --mount --propagation private bash -c '
  set -e
  copy=$1 machine_tmp=$2 top=$3
  shift 3
  mount --bind "$copy" /etc
  mount --bind /tmp "$machine_tmp"
  mount -t tmpfs -o mode=1777 tmpfs /tmp
  if [ -n "$top" ]; then
    mkdir "$top"
    mount --bind "$machine_tmp${top#/tmp}" "$top"
  fi
  umount "$machine_tmp"
  exec "$@"' bash "$copy" "$machine_tmp" "$top" "$@" || status=$?
exit "$status"
