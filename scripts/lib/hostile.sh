# shellcheck shell=bash
# Sourced by the cases of scripts/test-hostile-machine.sh (scripts/hostile/): what a case
# must undo, the sessions its commands run in, and the checks that nothing of them is left.
# Sourcing it checks for root and sets the traps that undo the case on any exit.

if [ "$(id -u)" -ne 0 ]; then
  echo "test-hostile-machine.sh: needs root" >&2
  exit 2
fi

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

# The processes of session SID (of process group PGID with -g), once they have ended (up
# to a minute): none, or those left.
session_left() {
  local field=sid
  [ "$1" != -g ] || { field=pgid; shift; }
  local left=()
  for _ in $(seq 600); do
    mapfile -t left < <(ps -e -o "$field=" -o pid= -o args= | awk -v s="$1" '$1 == s')
    [ ${#left[@]} -eq 0 ] && return 0
    sleep 0.1
  done
  printf '%s\n' "${left[@]}"
}

# end_session SID: SIGTERM to its leader's group, so that the scripts in it clean up
# (fresh-debian.sh unmounts its system), then SIGKILL to whatever of it is left;
# end_session -g PGID: the same for a process group.
end_session() {
  local group=() of=-s
  [ "$1" != -g ] || { group=(-g); of=-g; shift; }
  kill -TERM -- "-$1" 2>/dev/null || return 0
  [ -z "$(session_left "${group[@]}" "$1")" ] || pkill -KILL "$of" "$1" || true
}

# keep_priority SID: the session that SID leads at this shell's niceness. Where the kernel
# groups each session's processes (autogroup), a session shares the processors equally
# with every other, whatever the niceness of its processes, unless its group's own is set.
keep_priority() {
  [ ! -e "/proc/$1/autogroup" ] || nice > "/proc/$1/autogroup" 2>/dev/null || true
}

# in_session COMMAND...: runs the command in a session of its own, which the undo list
# ends on any exit while it runs, and fails when the command fails or when any process of
# the session outlives it.
in_session() {
  setsid "$@" <&0 &
  local session=$! status=0
  keep_priority "$session"
  undo+=("end_session $session")
  wait "$session" || status=$?
  local left
  mapfile -t left < <(session_left "$session")
  left_behind "processes of '$*'" "${left[@]}" || status=1
  [ "$status" -ne 0 ] || unset 'undo[-1]'
  return "$status"
}

# systems_gone LOG: fails when a fresh system that LOG says was made, or a mount in it, is
# still there.
systems_gone() {
  local system left=()
  while read -r system; do
    [ -e "$system" ] && left+=("$system")
    mapfile -t -O "${#left[@]}" left < <(mounts | grep -F "$system/")
  done < <(sed -n 's|^Making a fresh Debian .* system in \(.*\)/system$|\1|p;
                  s|^Making a fresh Debian .* system in \(.*\)/tree/root$|\1|p' "$1")
  left_behind "fresh systems or their mounts" "${left[@]}"
}
