#!/usr/bin/env bash
# CI's lanes of steps (scripts/lib/steps.sh) on lanes of known outcome: a step that fails
# fails the run, its output shown whole and its lane ended there, while the other lanes run
# to their end; every step that ran is in the table with its verdict.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/scripts/lib/expect.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run LANE_BODY...: the lanes, each a body of steps, run as .ci/run runs them; prints what
# they print, then "status N".
run() {
  local bodies=("$@")
  TMPDIR=$work bash -c '
    set -euo pipefail
    source "$0"
    steps_begin
    trap "steps_table | sed -E \"s/ +[0-9]+:[0-9]+( |\$)/ TIME\1/g\"; steps_end" EXIT
    names=()
    for ((i = 1; i <= $#; i++)); do
      eval "lane$i() { ${!i}; }"
      names+=("lane$i")
    done
    status=0
    run_lanes "${names[@]}" || status=$?
    echo "status $status"' "$root/scripts/lib/steps.sh" "${bodies[@]}"
}

# A passing lane, and one whose second step fails after printing, with a third after it.
# The passing lane waits for the failing one to have ended, so that its output comes last.
output=$(run \
  'while [ ! -e "$TMPDIR/failed" ]; do sleep 0.01; done
   step "first of one" echo one; step "second of one" bash -c "echo one again >&2"' \
  'step "first of two" echo two
   step "second of two" bash -c "echo before; echo failing >&2; touch \"$TMPDIR/failed\"; exit 3"
   step "third of two" touch "$TMPDIR/third-ran"')
echo "$output"

expect_equal "the run fails, after every lane ended" "$(grep '^status' <<<"$output")" "status 1"
expect_equal "the failing step's output, whole, between the lines that name it" \
  "$(sed -n '/^::: second of two (lane2)$/,/^::: second of two:/p' <<<"$output" |
     sed -E 's/ in [0-9]+:[0-9]+$//')" \
  "::: second of two (lane2)
before
failing
::: second of two: FAILED (status 3)"
expect_equal "the failing lane ends at its failed step" \
  "$([ -e "$work/third-ran" ] && echo ran || echo "not run")" "not run"
expect_equal "the other lane runs to its end, standard error shown" \
  "$(sed -n '/^::: second of one (lane1)$/,/^::: second of one:/p' <<<"$output" | sed -n 2p)" \
  "one again"
expect_equal "the table: every step that ran, in the order they started" \
  "$(sed -n '/^ *lane  *step/,/the whole run/p' <<<"$output" | awk '{ $1 = $1; print }' |
     tail -n +2)" \
  "1. lane2 first of two TIME TIME passed
2. lane2 second of two TIME TIME FAILED (status 3)
3. lane1 first of one TIME TIME passed
4. lane1 second of one TIME TIME passed
the whole run TIME"
rm -f "$work/failed"
expect_equal "no lane leaves a folder behind" "$(ls -A "$work")" ""

# The processor time column counts the processes that a step waits for, a grandchild's
# too, their system time as well as their user time, and not the wall time that a step
# sleeps. The grandchild burns at least 1.2 s of each by its own clock, and writes down
# what it burned: the column is to be that, to the table's rounding and what the shells
# spend, however fast the machine is and however much of its interrupts the kernel charges
# to it; where it counts user time alone, it is 0.7 s short at least. Nine more steps after
# them show the table in the order they started, 10 and 11 after 9.
burn='import os, sys
while os.times().user < 1.2:
    pass
buffer = bytearray(1 << 20)
with open("/dev/zero", "rb", buffering=0) as zero:
    while os.times().system < 1.2:
        zero.readinto(buffer)
with open(sys.argv[1], "w") as burned:
    print(round(sum(os.times()[:2]), 2), file=burned)'
cpu_table=$(TMPDIR=$work bash -c '
  source "$0"; steps_begin
  step burns bash -c "python3 -c \"\$1\" \"\$2\" | cat" - "$1" "$TMPDIR/burned"
  step sleeps sleep 1.2
  for n in 3 4 5 6 7 8 9 10 11; do step "step $n" true; done
  steps_table; steps_end' "$root/scripts/lib/steps.sh" "$burn" | awk '$1 ~ /^[0-9]+\.$/')
echo "$cpu_table"
burned=$(cat "$work/burned")
rm -f "$work/burned"
echo "burned ${burned} s"
expect_equal "a step's processor time, user and system, its wall time aside" \
  "$(awk -v burned="$burned" 'NR <= 2 {
       split($4, t, ":"); s = t[1] * 60 + t[2]
       print $2, (NR == 1 ? (s > burned - 0.6 && s < burned + 0.6 ? "as burned" : s " s") : $4) }' \
     <<<"$cpu_table")" "burns as burned
sleeps 0:00"
expect_equal "the table in the order the steps started" "$(awk '{ print $1 }' <<<"$cpu_table")" \
  "$(seq -f '%g.' 11)"

# All passing: the run passes.
expect_equal "lanes that pass pass" "$(run 'step a true' 'step b true' | grep '^status')" \
  "status 0"
expect_all_passed
