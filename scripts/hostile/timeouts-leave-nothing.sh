#!/usr/bin/env bash
# Run by timeout.sh in a process and mount namespace of its own: mounts an empty /tmp, runs
# a Wayland test alone there, then the tests of WORK/CTestTestfile.cmake, which time out or
# crash as they must, and fails when a process of them or a file in /tmp is left. ROOT is
# the project's tree; KEEP, a folder where the machine's /tmp stays reachable, for a ROOT
# that lies in it.
#   timeouts-leave-nothing.sh WORK ROOT KEEP
set -euo pipefail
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
ctest --test-dir "$work" -j 8 > "$work/ctest.log" 2>&1 || true
grep -E 'Test +#' "$work/ctest.log" || true
if [ "$(grep -E -c '(Memcheck|Wayland[^ ]*|Zink) .*\*\*\*Timeout' "$work/ctest.log")" -ne 5 ] ||
   [ "$(grep -E -c 'Crash[^ ]* .*\*\*\*(Failed|Exception)' "$work/ctest.log")" -ne 3 ]; then
  echo "test-hostile-machine.sh: expected five timeouts and three crashes, no more"; failed=1
fi
# The cleanup processes of the killed tests finish their work and end; up to a minute.
for _ in $(seq 600); do
  # Not this shell (process 1 here) nor the subshell that asks; zombies have ended.
  left=$(me=$BASHPID; ps -e -o pid=,stat=,args= |
         awk -v me="$me" '$1 != 1 && $1 != me && $2 !~ /^Z/ && $3 !~ /^(ps|awk)$/')
  [ -z "$left" ] && break
  sleep 0.1
done
files=$(find /tmp -mindepth 1 ! -path /tmp/.X11-unix ! -path "$skip" ! -path "$skip/*" || true)
if [ -n "$left" ]; then
  echo "test-hostile-machine.sh: processes left behind:"; echo "$left"; failed=1
fi
if [ -n "$files" ]; then
  echo "test-hostile-machine.sh: files left behind in /tmp:"; echo "$files"; failed=1
fi
[ "$failed" -eq 0 ] && echo "test-hostile-machine.sh: timed-out tests left nothing behind"
exit "$failed"
