#!/usr/bin/env bash
# scripts/test-hostile-machine.sh's command line: a wrong one ends with exit status 2 and
# says what is wrong, before any case starts; a right one starts its case, and only that,
# with its arguments. It runs on a copy of the script and of busy.sh's option parsing, whose
# cases are stand-ins that say which one ran, with what, and end with status 3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/expect.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts/hostile" "$work/scripts/lib"
cp "$here/../../scripts/test-hostile-machine.sh" "$work/scripts/"
cp "$here/../../scripts/hostile/busy.sh" "$work/scripts/hostile/"
# busy.sh's work starts where it sources the libraries.
stand_in='echo "ran $(basename "$0"):$*" >&2; exit 3'
for file in lib/packages.sh lib/hostile.sh hostile/decoys.sh hostile/timeout.sh \
            hostile/shared-sockets.sh; do
  echo "$stand_in" > "$work/scripts/$file"
done

usage="usage: test-hostile-machine.sh [decoys|shared-sockets [RELEASE]|timeout]"
busy_usage="usage: test-hostile-machine.sh busy [--load-nice N]"
niceness="test-hostile-machine.sh: --load-nice needs a niceness"
# name; the command line; the exit status; the first line of the message
while IFS=';' read -r name args expected said; do
  read -ra argv <<< "$args"
  status=0
  message=$(bash "$work/scripts/test-hostile-machine.sh" "${argv[@]}" 2>&1 >/dev/null) ||
    status=$?
  expect_equal "$name: exit status" "$status" "$expected"
  expect_equal "$name: says" "$(head -n 1 <<< "$message")" "$said"
done <<CASES
an unknown case;bogus;2;$usage
a case's name in capitals;TIMEOUT;2;$usage
an unknown option of busy;busy --bogus;2;$busy_usage
--load-nice without its value;busy --load-nice;2;$niceness
--load-nice with a word;busy --load-nice low;2;$niceness
--load-nice with a fraction;busy --load-nice 1.5;2;$niceness
timeout;timeout;3;ran timeout.sh:
busy alone;busy;3;ran busy.sh:
busy at a niceness;busy --load-nice 19;3;ran busy.sh:--load-nice 19
busy at a negative niceness;busy --load-nice -5;3;ran busy.sh:--load-nice -5
decoys of the running release;decoys;3;ran decoys.sh:
decoys of a release;decoys bookworm;3;ran decoys.sh:bookworm
shared sockets of the default release;shared-sockets;3;ran shared-sockets.sh:
shared sockets of a release;shared-sockets trixie;3;ran shared-sockets.sh:trixie
all four, up to the first that fails;;3;ran timeout.sh:
CASES
expect_all_passed
