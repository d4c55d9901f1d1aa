#!/usr/bin/env bash
# Proves that the suite's verdict does not depend on the machine it runs on. Needs root.
#   test-hostile-machine.sh decoys [RELEASE]  the suite (X11 and Wayland) in a fresh Debian
#                                             system of RELEASE (default: the running one)
#                                             while decoy X servers hold :0 to :3 on the
#                                             machine; no program may connect to a decoy
#   test-hostile-machine.sh busy              scripts/test.sh twice in a row while
#                                             stress-ng keeps every CPU busy
#   test-hostile-machine.sh timeout           a Wayland test alone in an empty /tmp passes;
#                                             tests killed by ctest's timeout in the middle
#                                             of their work, and those that crash, leave no
#                                             process, file or pipe and keep no output of
#                                             ctest's open, with both defences against
#                                             leftovers and with each of them alone
#   test-hostile-machine.sh                   all three
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/lib/packages.sh
source scripts/lib/apt-sources.sh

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

# The processes of session SID, once they have ended (up to a minute): none, or those left.
session_left() {
  local left=()
  for _ in $(seq 600); do
    mapfile -t left < <(ps -e -o sid= -o pid= -o args= | awk -v s="$1" '$1 == s')
    [ ${#left[@]} -eq 0 ] && return 0
    sleep 0.1
  done
  printf '%s\n' "${left[@]}"
}

# end_session SID: SIGTERM to its leader's group, so that the scripts in it clean up
# (fresh-debian.sh unmounts its system), then SIGKILL to whatever of it is left.
end_session() {
  kill -TERM -- "-$1" 2>/dev/null || return 0
  [ -z "$(session_left "$1")" ] || pkill -KILL -s "$1" || true
}

# in_session COMMAND...: runs the command in a session of its own, which the undo list
# ends on any exit while it runs, and fails when the command fails or when any process of
# the session outlives it.
in_session() {
  setsid "$@" <&0 &
  local session=$! status=0
  undo+=("end_session $session")
  wait "$session" || status=$?
  local left
  mapfile -t left < <(session_left "$session")
  left_behind "processes of '$*'" "${left[@]}" || status=1
  [ "$status" -ne 0 ] || unset 'undo[-1]'
  return "$status"
}

decoys() {
  local log
  log=$(mktemp)
  undo+=("rm -f '$log'")
  in_session bash scripts/support/with-decoy-displays.sh \
    bash scripts/test-on-debian.sh "${1:-$(running_release)}" bash scripts/test.sh > >(tee "$log")
  # The fresh systems it made are gone, with all that was mounted in them.
  local system left=()
  while read -r system; do
    [ -e "$system" ] && left+=("$system")
    mapfile -t -O "${#left[@]}" left < <(mounts | grep -F "$system/")
  done < <(sed -n 's|^Making a fresh Debian .* system in \(.*\)/system$|\1|p' "$log")
  undo_all
  left_behind "fresh systems or their mounts" "${left[@]}"
}

busy() {
  install_missing stress-ng
  # In a session of its own, which ends whole.
  setsid stress-ng --quiet --cpu "$(nproc)" &
  local load=$!
  undo+=("end_session $load; wait $load 2>/dev/null")
  local run
  for run in 1 2; do
    echo "test-hostile-machine.sh: scripts/test.sh, run $run, beside stress-ng --cpu $(nproc)"
    bash scripts/test.sh
  done
  # stress-ng's workers end after it.
  kill -TERM -- "-$load"
  wait "$load" 2>/dev/null || true
  unset 'undo[-1]'
  local left
  mapfile -t left < <(session_left "$load")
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
set_tests_properties(Crash PROPERTIES TIMEOUT 120)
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
set_tests_properties(Crash.$defence-alone PROPERTIES TIMEOUT 120
  ENVIRONMENT LUMADEL_TEST_ONLY_DEFENCE=$defence)
EOT
  done
  # A test that crashes while its program runs: its servers and program must not keep
  # ctest's output open, or ctest waits for its timeout and reports one.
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
  busy) busy ;;
  timeout) timeout_case ;;
  all) timeout_case && busy && decoys "" ;;
  *) echo "usage: test-hostile-machine.sh [decoys [RELEASE]|busy|timeout]" >&2; exit 2 ;;
esac
