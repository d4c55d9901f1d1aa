# shellcheck shell=bash
# Sourced by .ci/run: runs CI's steps in lanes that run at once, each lane's steps one after
# another, and times each step.
#   steps_begin                 before the first lane: a folder for the steps' output
#   step NAME COMMAND...        in a lane: runs the command, its output kept apart; when it
#                               ends, prints that output whole between two lines that name
#                               the step, the second with its time and verdict. A step that
#                               fails ends its lane.
#   run_lanes LANE...           runs each LANE, a function made of steps, at once, and waits
#                               for all of them: fails when a step of any lane failed
#   steps_table                 the table of every step's lane, wall time, processor time and
#                               verdict, in the order the steps started, and the run's wall
#                               time; a step's processor time is that of the processes it
#                               waited for, so on a machine of N processors the run takes at
#                               least the sum of that column over N
#   steps_end                   removes the steps' folder
# Steps of different lanes must not share a build folder, a fresh system's output folder or
# a display: each lane runs beside the others.

steps_begin() {
  steps_dir=$(mktemp -d "${TMPDIR:-/tmp}/lumadel-steps-XXXXXX")
  steps_started=$SECONDS
  : > "$steps_dir/table"
}

steps_end() {
  [ -z "${steps_dir:-}" ] || rm -rf "$steps_dir"
  steps_dir=
}

# minutes SECONDS: "M:SS".
minutes() {
  printf '%d:%02d' $(($1 / 60)) $(($1 % 60))
}

step() {
  local name=$1 start=$SECONDS status=0 log number
  shift
  # After a failed step its lane runs nothing more, whatever the caller's errexit.
  [ -z "${lane_failed:-}" ] || return 1
  # The steps' numbers give the order they started in.
  number=$(flock "$steps_dir/table" bash -c 'n=$(cat "$1/count" 2>/dev/null || echo 0)
    echo $((n + 1)) | tee "$1/count"' - "$steps_dir")
  log=$steps_dir/step-$number.log
  # The subshell's `times` gives the user and system time of all that the step waited for.
  (
    status=0
    "$@" > "$log" 2>&1 < /dev/null || status=$?
    times > "$log.times"
    awk 'NR == 2 { for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] }
                   printf "%d\n", s + 0.5 }' "$log.times" > "$log.cpu"
    exit "$status"
  ) || status=$?
  local took=$((SECONDS - start)) verdict=passed cpu
  cpu=$(cat "$log.cpu" 2>/dev/null || echo 0)
  [ "$status" -eq 0 ] || verdict="FAILED (status $status)"
  {
    flock 9
    printf '%d\t%s\t%s\t%s\t%s\t%s\n' "$number" "${lane:-}" "$name" "$(minutes "$took")" \
      "$(minutes "$cpu")" "$verdict" >> "$steps_dir/table"
    echo "::: $name${lane:+ ($lane)}"
    cat "$log"
    echo "::: $name: $verdict in $(minutes "$took")"
  } 9>> "$steps_dir/lock"
  rm -f "$log" "$log.times" "$log.cpu"
  [ "$status" -eq 0 ] || lane_failed=yes
  return "$status"
}

run_lanes() {
  local pids=() lane_name pid status=0
  for lane_name in "$@"; do
    # Job control gives each lane a process group of its own, ended whole on an interrupt.
    set -m
    (
      set +m
      lane=$lane_name lane_failed=
      "$lane_name" || true
      [ -z "$lane_failed" ]
    ) &
    pids+=($!)
    set +m
  done
  trap 'for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null; done' INT TERM
  for pid in "${pids[@]}"; do
    wait "$pid" || status=1
  done
  trap - INT TERM
  return "$status"
}

steps_table() {
  printf '%-4s %-11s %-46s %6s %6s  %s\n' '' lane step time cpu verdict
  sort -n "$steps_dir/table" |
    awk -F '\t' '{ printf "%-4s %-11s %-46s %6s %6s  %s\n", $1 ".", $2, $3, $4, $5, $6 }'
  printf '%-4s %-11s %-46s %6s\n' '' '' 'the whole run' "$(minutes $((SECONDS - steps_started)))"
}
