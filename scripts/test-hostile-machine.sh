#!/usr/bin/env bash
# Proves that the suite's verdict does not depend on the machine it runs on. Needs root.
#   test-hostile-machine.sh decoys [RELEASE]  the suite (X11 and Wayland) in a fresh Debian
#                                             system of RELEASE (default: the running one)
#                                             while decoy X servers hold :0 to :3 on the
#                                             machine; no program may connect to a decoy
#   test-hostile-machine.sh busy [--load-nice N]
#                                             scripts/test.sh twice in a row while
#                                             stress-ng keeps every CPU busy, at niceness N
#                                             (default: the suite's own); a load below the
#                                             suite's priority still slows it, and takes
#                                             less from other work beside it
#   test-hostile-machine.sh timeout           a Wayland test alone in an empty /tmp passes;
#                                             tests killed by ctest's timeout in the middle
#                                             of their work, and those that crash, leave no
#                                             process, file or pipe and keep no output of
#                                             ctest's open, with both defences against
#                                             leftovers and with each of them alone
#   test-hostile-machine.sh shared-sockets [RELEASE]
#                                             a fresh system of RELEASE (default: trixie, as
#                                             test-on-debian.sh makes it, so that CI's run
#                                             makes it once for both) as a chroot entered by
#                                             hand, or a container, that shares a
#                                             /tmp/.X11-unix sees it (below): the README's
#                                             clone and test.sh as root in root's home,
#                                             then the display tests and the Wayland run
#                                             as a user; the servers' socket files in it
#                                             stay as they were, the live ones answering
#                                             through them
#   test-hostile-machine.sh                   all four
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/lib/packages.sh
source scripts/lib/apt-sources.sh
source scripts/lib/readme.sh
source scripts/lib/working-tree.sh

# What the running case must undo, in reverse order, on every exit of the script, failing
# or not. A case that ends undoes its own at once, then checks that nothing of it remains.
undo=()
undo_all() {
  local i
  for ((i = ${#undo[@]} - 1; i >= 0; i--)); do
    eval "${undo[i]}" || true
  done
  undo=()
}
trap undo_all EXIT
trap 'exit 130' INT TERM

# left_behind WHAT [ITEM...]: fails, naming them, when there are items.
left_behind() {
  local what=$1
  shift
  [ $# -eq 0 ] && return 0
  echo "test-hostile-machine.sh: $what left behind:" >&2
  printf '  %s\n' "$@" >&2
  return 1
}

mounts() { awk '{ print $2 }' /proc/mounts; }

# The processes of session SID (of process group PGID with -g), once they have ended (up
# to a minute): none, or those left.
session_left() {
  local field=sid
  [ "$1" != -g ] || { field=pgid; shift; }
  local left=()
  for _ in $(seq 600); do
    mapfile -t left < <(ps -e -o "$field=" -o pid= -o args= | awk -v s="$1" '$1 == s')
    [ ${#left[@]} -eq 0 ] && return 0
    sleep 0.1
  done
  printf '%s\n' "${left[@]}"
}

# end_session SID: SIGTERM to its leader's group, so that the scripts in it clean up
# (fresh-debian.sh unmounts its system), then SIGKILL to whatever of it is left;
# end_session -g PGID: the same for a process group.
end_session() {
  local group=() of=-s
  [ "$1" != -g ] || { group=(-g); of=-g; shift; }
  kill -TERM -- "-$1" 2>/dev/null || return 0
  [ -z "$(session_left "${group[@]}" "$1")" ] || pkill -KILL "$of" "$1" || true
}

# keep_priority SID: the session that SID leads at this shell's niceness. Where the kernel
# groups each session's processes (autogroup), a session shares the processors equally
# with every other, whatever the niceness of its processes, unless its group's own is set.
keep_priority() {
  [ ! -e "/proc/$1/autogroup" ] || nice > "/proc/$1/autogroup" 2>/dev/null || true
}

# in_session COMMAND...: runs the command in a session of its own, which the undo list
# ends on any exit while it runs, and fails when the command fails or when any process of
# the session outlives it.
in_session() {
  setsid "$@" <&0 &
  local session=$! status=0
  keep_priority "$session"
  undo+=("end_session $session")
  wait "$session" || status=$?
  local left
  mapfile -t left < <(session_left "$session")
  left_behind "processes of '$*'" "${left[@]}" || status=1
  [ "$status" -ne 0 ] || unset 'undo[-1]'
  return "$status"
}

# systems_gone LOG: fails when a fresh system that LOG says was made, or a mount in it, is
# still there.
systems_gone() {
  local system left=()
  while read -r system; do
    [ -e "$system" ] && left+=("$system")
    mapfile -t -O "${#left[@]}" left < <(mounts | grep -F "$system/")
  done < <(sed -n 's|^Making a fresh Debian .* system in \(.*\)/system$|\1|p;
                  s|^Making a fresh Debian .* system in \(.*\)/tree/root$|\1|p' "$1")
  left_behind "fresh systems or their mounts" "${left[@]}"
}

decoys() {
  local log status=0
  log=$(mktemp)
  undo+=("rm -f '$log'")
  in_session bash scripts/support/with-decoy-displays.sh \
    bash scripts/test-on-debian.sh "${1:-$(running_release)}" bash scripts/test.sh > >(tee "$log")
  # The fresh systems it made are gone, with all that was mounted in them.
  systems_gone "$log" || status=1
  undo_all
  return "$status"
}

# The X protocol's first exchange with the server behind the socket file PATH: whether it
# accepts a client that goes by the file, as one in another network namespace must.
answers_through_file() {
  python3 - "$1" <<'EOT'
import socket, struct, sys
client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
client.settimeout(300)  # only a hang reaches it
client.connect(sys.argv[1])
# Byte order "l", protocol 11.0, no authorisation.
client.sendall(b"l\0" + struct.pack("<HHHH", 11, 0, 0, 0) + b"\0\0")
sys.exit(0 if client.recv(1) == b"\1" else 1)
EOT
}

# A fresh system of RELEASE as a chroot that shares the machine's /tmp/.X11-unix sees it,
# set up by hand for X programs (or a container that shares the folder): its root a folder,
# not a mount point, its own /tmp, the machine's network, and as /tmp/.X11-unix a folder
# that holds the socket files of two live Xvfb, started outside the system with their lock
# files out of its sight, and the stale socket file of another user on the lowest number
# free there. The folder is the case's own, not the machine's, and so are the servers: each
# runs in a mount namespace whose /tmp is its own and whose /tmp/.X11-unix is the folder.
# The README's clone and test.sh run there as root in root's home (test.sh's run without a
# time zone says why it cannot run in such a root), then the display tests and the Wayland
# run as a user. Afterwards the three files
# must be the same ones, the live servers must answer through theirs, and the tests' own
# sockets must be gone.
shared_sockets() {
  local release=${1:-trixie}
  install_missing xvfb python3 mount
  local work status=0
  work=$(mktemp -d /var/tmp/lumadel-shared-sockets-XXXXXX)
  undo+=("rm -rf --one-file-system '$work'")
  local folder=$work/x11-unix
  mkdir "$folder"
  chmod 1777 "$folder"
  mkfifo "$work/ready"
  # In a session of its own, which the undo list ends; fd 3 is the pipe's one writer. The
  # script is read before the new /tmp hides a clone that lies in the machine's.
  setsid unshare --mount --propagation private bash -c '
    set -e
    source "$2/scripts/lib/virtual-display.sh"
    mount -t tmpfs tmpfs /tmp
    mkdir /tmp/.X11-unix
    mount --bind "$1" /tmp/.X11-unix
    start_virtual_display 640x480x24
    first=${DISPLAY#:}
    start_virtual_display 640x480x24
    echo "$first ${DISPLAY#:}" >&3
    exec 3>&-
    wait' bash "$folder" "$root" 3>"$work/ready" &
  local servers=$!
  keep_priority "$servers"
  undo+=("end_session $servers; wait $servers 2>/dev/null")
  local live=()
  read -ra live < "$work/ready" || true
  [ ${#live[@]} -eq 2 ] || { echo "test-hostile-machine.sh: the live servers did not start" >&2; return 1; }
  # The stale socket: bound, then closed, by another user, on the lowest number that the
  # system sees free: no file in the folder, no abstract socket on the machine.
  local stale=0
  while [ -e "$folder/X$stale" ] || grep -q -a " @/tmp/.X11-unix/X$stale\$" /proc/net/unix; do
    stale=$((stale + 1))
  done
  python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' \
    "$folder/X$stale"
  chown 65534:65534 "$folder/X$stale"
  local number inodes=()
  for number in "${live[@]}" "$stale"; do
    inodes+=("$(stat -c %i "$folder/X$number")")
  done
  echo "test-hostile-machine.sh: live servers :${live[0]} and :${live[1]}, a stale socket of" \
    "user 65534 on :$stale, in $folder as the system's /tmp/.X11-unix"

  local log
  log=$(mktemp)
  undo+=("rm -f '$log'")
  # Inside: the README's clone and test commands as root, from root's home (mode 700), as a
  # newcomer who is root types them, less the shader check's pairs on the GPUs' drivers,
  # which start no display server. Then the user's run, as tester (4242), made in the
  # system, who owns the build meanwhile (XWayland takes the clients of its user by name)
  # and may pass through root's home to it, beside a stale socket of its own: made inside
  # by another user on the lowest number free there, as the root run may have taken the
  # first one over.
  install_missing git
  working_tree_repository "$root" "$work/source"
  readme_reader_script README.md root test > "$work/readme.sh"
  cat > "$work/in-system.sh" <<'EOT'
set -u
if cut -d " " -f 5 /proc/self/mountinfo | grep -q -x /; then
  echo "the root is a mount point: this is no chroot entered by hand" >&2
  exit 1
fi
echo 'APT::Get::Assume-Yes "true";' > /etc/apt/apt.conf.d/90reader-says-yes
export DEBIAN_FRONTEND=noninteractive
chmod 700 /root
cd /root
# A login shell's, under which the clone is readable by the user passing through.
umask 022
echo "As root in /root, the README's commands:"
sed 's/^/  /' /in/readme.sh
LUMADEL_TEST_EXCLUDE="^ShaderCheckOnGpuDrivers\." bash /in/readme.sh || exit
cd /root/lumadel
echo "tester:x:4242:4242::/tmp/home:/bin/sh" >> /etc/passwd
echo "tester:x:4242:" >> /etc/group
mkdir -m 700 /tmp/home
chmod 711 /root
chown -R 4242:4242 build /tmp/home
stale=0
while [ -e "/tmp/.X11-unix/X$stale" ] || [ -e "/tmp/.X$stale-lock" ] ||
      grep -q -a " @/tmp/.X11-unix/X$stale\$" /proc/net/unix; do
  stale=$((stale + 1))
done
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' \
  "/tmp/.X11-unix/X$stale"
chown 65534:65534 "/tmp/.X11-unix/X$stale"
inode=$(stat -c %i "/tmp/.X11-unix/X$stale")
echo "As the user tester, beside a stale socket of user 65534 on :$stale: the display tests" \
  "and the Wayland run"
status=0
setpriv --reuid 4242 --regid 4242 --clear-groups env HOME=/tmp/home \
  ctest --test-dir build --output-on-failure --no-tests=error -j "$(nproc)" \
  -L "^(displays|wayland)\$" || status=$?
if [ "$(stat -c %i "/tmp/.X11-unix/X$stale" 2>/dev/null)" != "$inode" ]; then
  echo "the stale socket on :$stale was removed or replaced in the user's run"
  status=1
fi
rm -f "/tmp/.X11-unix/X$stale"
exit "$status"
EOT
  in_session bash scripts/support/fresh-debian.sh "$release" --plain-root \
    --in "$work/source" --in "$work/readme.sh" --in "$work/in-system.sh" \
    --bind "$folder" /tmp/.X11-unix -- bash /in/in-system.sh > >(tee "$log") || status=1
  systems_gone "$log" || status=1

  local changed=() i=0
  for number in "${live[@]}" "$stale"; do
    [ "$(stat -c %i "$folder/X$number" 2>/dev/null)" = "${inodes[i]}" ] ||
      changed+=("$folder/X$number (was inode ${inodes[i]})")
    i=$((i + 1))
  done
  left_behind "socket files of servers the tests did not start, removed or replaced;" \
    "${changed[@]}" || status=1
  for number in "${live[@]}"; do
    answers_through_file "$folder/X$number" ||
      { echo "test-hostile-machine.sh: :$number does not answer through $folder/X$number" >&2
        status=1; }
  done
  local extra=()
  mapfile -t extra < <(find "$folder" -mindepth 1 ! -name "X${live[0]}" ! -name "X${live[1]}" \
                         ! -name "X$stale")
  [ "$status" -eq 0 ] && echo "test-hostile-machine.sh: the socket files are as they were"
  # The servers end, and remove their own socket files.
  undo_all
  left_behind "files in the shared socket folder" "${extra[@]}" || status=1
  return "$status"
}

busy() {
  local niceness
  niceness=$(nice)
  case "${1:-}" in
    '') ;;
    --load-nice) niceness=${2:?test-hostile-machine.sh: --load-nice needs a niceness} ;;
    *) echo "usage: test-hostile-machine.sh busy [--load-nice N]" >&2; return 2 ;;
  esac
  install_missing stress-ng
  # In a process group of its own, which ends whole; not a session, whose processes the
  # kernel may schedule as a group of their own (keep_priority), apart from the suite: the
  # load's niceness is weighed against the suite's, and against other work beside it.
  set -m
  nice -n "$((niceness - $(nice)))" stress-ng --quiet --cpu "$(nproc)" &
  set +m
  local load=$!
  undo+=("end_session -g $load; wait $load 2>/dev/null")
  local run
  for run in 1 2; do
    echo "test-hostile-machine.sh: scripts/test.sh, run $run, beside stress-ng --cpu $(nproc)" \
      "at niceness $niceness"
    bash scripts/test.sh
  done
  # stress-ng's workers end after it.
  kill -TERM -- "-$load"
  wait "$load" 2>/dev/null || true
  unset 'undo[-1]'
  local left
  mapfile -t left < <(session_left -g "$load")
  left_behind "stress-ng processes" "${left[@]}"
}

# Each test below runs for ever (--gtest_repeat=-1) until ctest's timeout kills it with
# its Xvfb or Weston and XWayland, the program, valgrind or apitrace at work. It all runs in
# a process namespace and a /tmp of its own, so that what is left there is the tests'.
timeout_case() {
  install_missing "${build_packages[@]}" "${test_packages[@]}"
  cmake -S . -B build -DLUMADEL_BUILD_TESTS=ON >/dev/null
  cmake --build build -j "$(nproc)" >/dev/null
  local work
  work=$(mktemp -d "$root/build/hostile-XXXXXX")
  undo+=("rm -rf '$work'")
  cat > "$work/CTestTestfile.cmake" <<EOT
add_test(Memcheck "$root/build/tests/memcheck_test" --gtest_repeat=-1)
add_test(Wayland "$root/build/tests/lumadel_test" --gtest_repeat=-1
         "--gtest_filter=Drivers/OnEachDriver.*/Llvmpipe:Lumadel.EndsWithStatusZero*")
set_tests_properties(Wayland PROPERTIES ENVIRONMENT LUMADEL_TEST_DISPLAY=weston)
add_test(Zink "$root/build/tests/trace_test" --gtest_repeat=-1)
set_tests_properties(Memcheck Wayland Zink PROPERTIES TIMEOUT 20)
add_test(Crash bash "$work/crash.sh" "$root/build/tests/lumadel_test"
         "--gtest_filter=Drivers/OnEachDriver.*/Llvmpipe")
set_tests_properties(Crash PROPERTIES TIMEOUT 600)
EOT
  # The Wayland test and the crash again with one defence against leftovers alone, the
  # death signal or the cleanup helper's group kill (tests/support/cleanup.h): each must
  # do on its own.
  local defence
  for defence in death-signal group-kill; do
    cat >> "$work/CTestTestfile.cmake" <<EOT
add_test(Wayland.$defence-alone "$root/build/tests/lumadel_test" --gtest_repeat=-1
         "--gtest_filter=Drivers/OnEachDriver.*/Llvmpipe:Lumadel.EndsWithStatusZero*")
set_tests_properties(Wayland.$defence-alone PROPERTIES TIMEOUT 20
  ENVIRONMENT "LUMADEL_TEST_DISPLAY=weston;LUMADEL_TEST_ONLY_DEFENCE=$defence")
add_test(Crash.$defence-alone bash "$work/crash.sh" "$root/build/tests/lumadel_test"
         "--gtest_filter=Drivers/OnEachDriver.*/Llvmpipe")
set_tests_properties(Crash.$defence-alone PROPERTIES TIMEOUT 600
  ENVIRONMENT LUMADEL_TEST_ONLY_DEFENCE=$defence)
EOT
  done
  # A test that crashes while its program runs: its servers and program must not keep
  # ctest's output open, or ctest waits for its timeout and reports one. That timeout is
  # one that only a pipe kept open reaches: starting the program takes its time on a busy
  # machine.
  cat > "$work/crash.sh" <<'EOT'
"$@" --gtest_repeat=-1 &
test=$!
until pgrep -P "$test" -x lumadel >/dev/null; do
  sleep 0.1
done
kill -SEGV "$test"
wait "$test"
exit 1
EOT
  # The machine's /tmp stays reachable at $keep, for a clone that lies in it.
  local keep status=0
  keep=$(mktemp -d /run/lumadel-hostile-XXXXXX)
  undo+=("rmdir '$keep'")
  in_session unshare --pid --fork --kill-child --mount-proc --mount \
    bash -s "$work" "$root" "$keep" <<'EOT' || status=$?
set -u
work=$1 root=$2 keep=$3
mount --bind /tmp "$keep"
mount -t tmpfs tmpfs /tmp
skip=/nonexistent
case "$root" in
  /tmp/*)
    mkdir -p "$root" && mount --bind "$keep${root#/tmp}" "$root"
    rest=${root#/tmp/} skip=/tmp/${rest%%/*}
    ;;
esac
failed=0
# First a Wayland test alone in this empty /tmp, as in a fresh system where no X server has
# made /tmp/.X11-unix yet.
if ! LUMADEL_TEST_DISPLAY=weston "$root/build/tests/lumadel_test" \
     --gtest_filter=Lumadel.EndsWithStatusZeroWhenTheWindowIsClosed > "$work/alone.log" 2>&1; then
  echo "test-hostile-machine.sh: a Wayland test alone in an empty /tmp failed:"
  cat "$work/alone.log"; failed=1
fi
ctest --test-dir "$work" -j 8 > "$work/ctest.log" 2>&1
grep -E 'Test +#' "$work/ctest.log"
if [ "$(grep -E -c '(Memcheck|Wayland[^ ]*|Zink) .*\*\*\*Timeout' "$work/ctest.log")" -ne 5 ] ||
   [ "$(grep -E -c 'Crash[^ ]* .*\*\*\*(Failed|Exception)' "$work/ctest.log")" -ne 3 ]; then
  echo "test-hostile-machine.sh: expected five timeouts and three crashes, no more"; failed=1
fi
# The cleanup helpers of the killed tests finish their work and end; up to a minute.
for _ in $(seq 600); do
  # Not this shell (process 1 here) nor the subshell that asks; zombies have ended.
  left=$(me=$BASHPID; ps -e -o pid=,stat=,args= |
         awk -v me="$me" '$1 != 1 && $1 != me && $2 !~ /^Z/ && $3 !~ /^(ps|awk)$/')
  [ -z "$left" ] && break
  sleep 0.1
done
files=$(find /tmp -mindepth 1 ! -path /tmp/.X11-unix ! -path "$skip" ! -path "$skip/*")
if [ -n "$left" ]; then
  echo "test-hostile-machine.sh: processes left behind:"; echo "$left"; failed=1
fi
if [ -n "$files" ]; then
  echo "test-hostile-machine.sh: files left behind in /tmp:"; echo "$files"; failed=1
fi
[ "$failed" -eq 0 ] && echo "test-hostile-machine.sh: timed-out tests left nothing behind"
exit "$failed"
EOT
  undo_all
  # Its folders are gone, and its mounts went with its namespace.
  local left
  mapfile -t left < <(ls -d "$work" "$keep" 2>/dev/null; mounts | grep -F -x "$keep")
  left_behind "folders or mounts of the timeout case" "${left[@]}" || status=1
  return "$status"
}

[ "$(id -u)" -eq 0 ] || { echo "test-hostile-machine.sh: needs root" >&2; exit 2; }
case "${1:-all}" in
  decoys) decoys "${2:-}" ;;
  busy) busy "${@:2}" ;;
  timeout) timeout_case ;;
  shared-sockets) shared_sockets "${2:-}" ;;
  all) timeout_case && busy && decoys "" && shared_sockets "" ;;
  *) echo "usage: test-hostile-machine.sh [decoys|shared-sockets [RELEASE]|timeout]" >&2
     echo "       test-hostile-machine.sh busy [--load-nice N]" >&2
     exit 2 ;;
esac
