#!/usr/bin/env bash
# Runs a command as root on a machine with no time zone: TZ unset and, in a mount namespace
# of the command's own, an /etc without localtime (a copy of the machine's, bound over it);
# the machine's /etc stays as it is. Weston (10 and 14) then takes a display number whose
# abstract socket another server holds, where with a time zone it skips the number itself,
# so the display tests meet the collision that their servers' check guards against.
#   without-time-zone.sh COMMAND...
# The command's status is the script's.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: without-time-zone.sh COMMAND..." >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "without-time-zone.sh: needs root (mount)" >&2; exit 2; }
source "$(dirname "$0")/../lib/packages.sh"
install_missing mount
copy=$(mktemp -d /run/lumadel-etc-XXXXXX)
trap 'rm -rf "$copy"' EXIT
cp -a /etc/. "$copy/"
rm -f "$copy/localtime"
status=0
env -u TZ unshare --mount --propagation private \
  bash -c 'mount --bind "$1" /etc && shift && exec "$@"' bash "$copy" "$@" || status=$?
exit "$status"
