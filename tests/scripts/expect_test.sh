#!/usr/bin/env bash
# The scripts' tests' checks (lib/expect.sh) on runs of known outcome: each run's checks
# in a shell of its own, with what it prints and its verdict compared by plain means, not
# by the checks under test.
set -euo pipefail
helper="$(dirname "$0")/lib/expect.sh"
bad=0

# run CHECKS...: each CHECK is "NAME|ACTUAL|EXPECTED" ("\n" for a newline); prints what the
# checks print, then "status N" for expect_all_passed.
run() {
  bash -c '
    set -euo pipefail
    source "$0"
    for check in "$@"; do
      IFS="|" read -r name actual expected <<<"$check"
      expect_equal "$name" "$(printf "%b" "$actual")" "$(printf "%b" "$expected")"
    done
    status=0
    expect_all_passed || status=$?
    echo "status $status"' "$helper" "$@"
}

# case NAME OUTPUT CHECKS...: the run of CHECKS prints exactly OUTPUT.
case_() {
  local name=$1 output=$2 actual
  shift 2
  actual=$(run "$@" 2>&1) || true
  if [ "$actual" != "$output" ]; then
    echo "FAIL $name"
    diff <(printf '%s\n' "$output") <(printf '%s\n' "$actual") || true
    bad=1
  else
    echo "ok   $name"
  fi
}

case_ "equal values pass" \
"ok   same
ok   same lines
status 0" "same|a b|a b" "same lines|x\ny|x\ny"

case_ "a different value fails, with the difference" \
"FAIL other
1c1
< b
---
> a
1 of 1 checks failed
status 1" "other|a|b"

# printf, not echo: a value like -n or -e is shown as it is.
case_ "values that echo would read as options are shown as they are" \
"FAIL option-like
1c1
< -e
---
> -n
1 of 1 checks failed
status 1" "option-like|-n|-e"

case_ "one failure among passes fails the whole" \
"ok   first
FAIL second
1c1
< 2
---
> 3
ok   third
1 of 3 checks failed
status 1" "first|1|1" "second|3|2" "third|x|x"

case_ "an empty value differs from a missing line" \
"FAIL empty
1c1
< x
---
> 
1 of 1 checks failed
status 1" "empty||x"

case_ "a test that checked nothing fails" \
"no check ran
status 1"

exit "$bad"
