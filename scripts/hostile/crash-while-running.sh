#!/usr/bin/env bash
# A test of the timeout case (timeout-tests.cmake) that crashes while its program runs:
# runs the test program TEST for ever, waits until it has started the program, then ends
# the test with SIGSEGV, as a crash would. Fails, as a crashed test does.
#   crash-while-running.sh TEST [OPTION]...
set -euo pipefail
"$@" --gtest_repeat=-1 &
test=$!
until pgrep -P "$test" -x lumadel >/dev/null; do
  sleep 0.1
done
kill -SEGV "$test"
wait "$test" || true
exit 1
