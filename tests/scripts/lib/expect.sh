# shellcheck shell=bash
# The checks of the scripts' tests: each prints "ok   NAME", or "FAIL NAME" and how the
# actual value differs from the expected one, and counts; expect_all_passed then ends the
# test with the verdict.
#
#   expect_equal NAME ACTUAL EXPECTED
#   expect_all_passed

expect_failures=0
expect_checks=0

expect_equal() {
  local name=$1 actual=$2 expected=$3
  expect_checks=$((expect_checks + 1))
  if [ "$actual" != "$expected" ]; then
    echo "FAIL $name"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || true
    expect_failures=$((expect_failures + 1))
  else
    echo "ok   $name"
  fi
}

# Fails, saying how many of the checks failed, unless all passed; a test that checked
# nothing fails too.
expect_all_passed() {
  if [ "$expect_checks" -eq 0 ]; then
    echo "no check ran"
    return 1
  fi
  if [ "$expect_failures" -ne 0 ]; then
    echo "$expect_failures of $expect_checks checks failed"
    return 1
  fi
}
