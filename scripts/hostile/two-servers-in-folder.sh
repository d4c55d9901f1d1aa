#!/usr/bin/env bash
# Run by shared-sockets.sh in a mount namespace of its own: starts two Xvfb whose socket
# files go in FOLDER, seen by them as /tmp/.X11-unix, in a /tmp of their own that keeps
# their lock files out of others' sight; writes their two display numbers on one line to
# file descriptor 3, closes it, and waits for the servers.
#   two-servers-in-folder.sh FOLDER 3>PIPE
set -euo pipefail
# Read before the new /tmp hides a tree that lies in the machine's.
source "$(dirname "$0")/../lib/virtual-display.sh"
mount -t tmpfs tmpfs /tmp
mkdir /tmp/.X11-unix
mount --bind "$1" /tmp/.X11-unix
start_virtual_display 640x480x24
first=${DISPLAY#:}
start_virtual_display 640x480x24
echo "$first ${DISPLAY#:}" >&3
exec 3>&-
wait
