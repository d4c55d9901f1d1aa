#!/usr/bin/env bash
# scripts/check-shaders.sh on command lines that are wrong: each ends with exit status 2,
# the usage error of tools/gpu/verdicts.py's EXIT_STATUSES, and says what is wrong, before
# it installs, builds or runs anything.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/expect.sh"
check=$here/../../scripts/check-shaders.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/half" "$work/whole"
: > "$work/half/toon-vert.txt"
: > "$work/whole/toon-vert.txt"
: > "$work/whole/toon-frag.txt"

# name, what the message holds, the command line
while IFS='|' read -r name said args; do
  read -ra argv <<< "$args"
  status=0
  message=$(bash "$check" "${argv[@]}" 2>&1 >/dev/null) || status=$?
  expect_equal "$name: exit status" "$status" 2
  expect_equal "$name: says why" "$(grep -c -F -- "$said" <<< "$message" || true)" 1
done <<CASES
an unknown option|unknown option --bogus|--bogus
--arch without its value|--arch needs an architecture|--arch
two folders|one folder at most|$work/whole $work/whole
a folder that is not there|no toon-vert.txt in $work/none|$work/none
a folder with one file of the two|no toon-frag.txt in $work/half|$work/half
CASES
expect_all_passed
