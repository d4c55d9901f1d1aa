#!/usr/bin/env bash
# The timeout case of scripts/test-hostile-machine.sh: a Wayland test alone in an empty /tmp
# passes; tests killed by ctest's timeout in the middle of their work, and those that crash,
# leave no process, file or pipe and keep no output of ctest's open, with both defences
# against leftovers and with each of them alone (the tests: timeout-tests.cmake). It all
# runs in a process namespace and a /tmp of its own (timeouts-leave-nothing.sh), so that
# what is left there is the tests'. Needs root.
#   timeout.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
source scripts/lib/packages.sh
source scripts/lib/hostile.sh

install_missing "${build_packages[@]}" "${test_packages[@]}"
cmake -S . -B build -DLUMADEL_BUILD_TESTS=ON >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
work=$(mktemp -d "$root/build/hostile-XXXXXX")
undo+=("rm -rf '$work'")
# ctest's listing of the tests: the table, given where the build's tests and the crashing
# script are.
printf 'set(tests "%s")\nset(crash "%s")\ninclude("%s")\n' "$root/build/tests" \
  "$root/scripts/hostile/crash-while-running.sh" "$root/scripts/hostile/timeout-tests.cmake" \
  > "$work/CTestTestfile.cmake"
# The machine's /tmp stays reachable at $keep, for a clone that lies in it.
keep=$(mktemp -d /run/lumadel-hostile-XXXXXX)
undo+=("rmdir '$keep'")
status=0
in_session unshare --pid --fork --kill-child --mount-proc --mount \
  bash scripts/hostile/timeouts-leave-nothing.sh "$work" "$root" "$keep" || status=$?
undo_all
# Its folders are gone, and its mounts went with its namespace.
mapfile -t left < <(ls -d "$work" "$keep" 2>/dev/null; mounts | grep -F -x "$keep")
left_behind "folders or mounts of the timeout case" "${left[@]}" || status=1
exit "$status"
