#!/usr/bin/env bash
# The shared-sockets case of scripts/test-hostile-machine.sh: a fresh system of RELEASE
# (default: trixie, as test-on-debian.sh makes it, so that CI's run makes it once for both)
# as a chroot that shares the machine's /tmp/.X11-unix sees it, set up by hand for X
# programs (or a container that shares the folder): its root a folder, not a mount point,
# its own /tmp, the machine's network, and as /tmp/.X11-unix a folder that holds the socket
# files of two live Xvfb, started outside the system with their lock files out of its sight
# (two-servers-in-folder.sh), and the stale socket file of another user on the lowest number
# free there (tools/x11_socket.py). The folder is the case's own, not the machine's, and so are
# the servers. The README's clone and test.sh run there as root in root's home (test.sh's
# run without a time zone says why it cannot run in such a root), then the display tests and
# the Wayland run as a user (readme-as-root-displays-as-user.sh). Afterwards the three files
# must be the same ones, the live servers must answer through theirs, and the tests' own
# sockets must be gone. Needs root.
#   shared-sockets.sh [RELEASE]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
source scripts/lib/packages.sh
source scripts/lib/readme.sh
source scripts/lib/working-tree.sh
source scripts/lib/hostile.sh

release=${1:-trixie}
here=$root/scripts/hostile
install_missing xvfb python3 mount git
work=$(mktemp -d /var/tmp/lumadel-shared-sockets-XXXXXX)
undo+=("rm -rf --one-file-system '$work'")
folder=$work/x11-unix
mkdir "$folder"
chmod 1777 "$folder"
mkfifo "$work/ready"
# In a session of its own, which the undo list ends; fd 3 is the pipe's one writer.
setsid unshare --mount --propagation private bash "$here/two-servers-in-folder.sh" "$folder" \
  3>"$work/ready" &
servers=$!
keep_priority "$servers"
undo+=("end_session $servers; wait $servers 2>/dev/null")
live=()
read -ra live < "$work/ready" || true
if [ ${#live[@]} -ne 2 ]; then
  echo "test-hostile-machine.sh: the live servers did not start" >&2
  exit 1
fi
stale=$(python3 "$root/tools/x11_socket.py" stale "$folder")
inodes=()
for number in "${live[@]}" "$stale"; do
  inodes+=("$(stat -c %i "$folder/X$number")")
done
echo "test-hostile-machine.sh: live servers :${live[0]} and :${live[1]}, a stale socket of" \
  "user 65534 on :$stale, in $folder as the system's /tmp/.X11-unix"

log=$(mktemp)
undo+=("rm -f '$log'")
working_tree_repository "$root" "$work/source"
readme_reader_script README.md root test > "$work/readme.sh"
status=0
in_session bash scripts/support/fresh-debian.sh "$release" --plain-root \
  --in "$work/source" --in "$work/readme.sh" --in "$here/readme-as-root-displays-as-user.sh" \
  --in "$root/tools/x11_socket.py" --bind "$folder" /tmp/.X11-unix -- \
  bash /in/readme-as-root-displays-as-user.sh > >(tee "$log") || status=1
systems_gone "$log" || status=1

changed=()
i=0
for number in "${live[@]}" "$stale"; do
  [ "$(stat -c %i "$folder/X$number" 2>/dev/null)" = "${inodes[i]}" ] ||
    changed+=("$folder/X$number (was inode ${inodes[i]})")
  i=$((i + 1))
done
left_behind "socket files of servers the tests did not start, removed or replaced;" \
  "${changed[@]}" || status=1
for number in "${live[@]}"; do
  python3 "$root/tools/x11_socket.py" answers "$folder/X$number" ||
    { echo "test-hostile-machine.sh: :$number does not answer through $folder/X$number" >&2
      status=1; }
done
mapfile -t extra < <(find "$folder" -mindepth 1 ! -name "X${live[0]}" ! -name "X${live[1]}" \
                       ! -name "X$stale")
[ "$status" -ne 0 ] || echo "test-hostile-machine.sh: the socket files are as they were"
# The servers end, and remove their own socket files.
undo_all
left_behind "files in the shared socket folder" "${extra[@]}" || status=1
exit "$status"
