# shellcheck shell=bash
# Sourced by the other scripts: start_virtual_display [WIDTHxHEIGHTxDEPTH] starts a private
# Xvfb (a 1024x768x24 screen unless given), points DISPLAY at it and leaves its process id in
# virtual_display_pid.
start_virtual_display() {
  local ready number screen=${1:-1024x768x24} reported kept=() pid found=
  # Xvfb removes the socket file of the number it takes: it is given the lowest number that
  # no other server has anything on, no lock file, no socket file (another server's in a
  # socket folder shared with a container or another user, or a stale one) and no abstract
  # socket (a server's outside a fresh system, which clients reach first). -displayfd
  # reports the number once the server is ready; one that another server took meanwhile
  # ends Xvfb at once, and the next is tried. A server that does not hold its number's
  # abstract socket itself would leave its clients to whoever does: it is kept, so that
  # the next try skips its number, and stopped once one holds its own.
  for ((number = 0; number <= 256; number++)); do
    [ ! -e "/tmp/.X$number-lock" ] && [ ! -e "/tmp/.X11-unix/X$number" ] &&
      [ ! -L "/tmp/.X11-unix/X$number" ] &&
      ! grep -q -a " @/tmp/.X11-unix/X$number\$" /proc/net/unix || continue
    # The pipe's one writer is Xvfb: the read ends when it reports or ends. -noreset: a
    # server resets as its last client leaves, and refuses a client that connects meanwhile
    # (a screenshot's poll of the window can be the last before the program connects).
    ready=$(mktemp -d)
    mkfifo "$ready/pipe"
    Xvfb ":$number" -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$ready/pipe" \
      </dev/null >/dev/null 2>&1 &
    # SC2034 (assigned but unused): the scripts that source this file read it.
    # shellcheck disable=SC2034
    virtual_display_pid=$!
    reported=
    read -r reported < "$ready/pipe" || true
    rm -rf "$ready"
    if [ "$reported" = "$number" ] && holds_abstract_socket "$virtual_display_pid" "$number"
    then
      export DISPLAY=":$number"
      found=yes
      break
    elif [ "$reported" = "$number" ]; then
      echo "start_virtual_display: :$number is not its Xvfb's alone; trying another" >&2
      kept+=("$virtual_display_pid")
    else
      wait "$virtual_display_pid" 2>/dev/null || true
    fi
  done
  for pid in "${kept[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [ -z "$found" ] || return 0
  echo "start_virtual_display: no free display number for Xvfb" >&2
  return 1
}

# holds_abstract_socket PID NUMBER: whether process PID holds every socket bound to display
# NUMBER's abstract name, the one clients try first.
holds_abstract_socket() {
  local inode held=no
  for inode in $(awk -v name="@/tmp/.X11-unix/X$2" '$NF == name { print $7 }' /proc/net/unix)
  do
    [ -n "$(find "/proc/$1/fd" -lname "socket:\[$inode\]" 2>/dev/null)" ] || return 1
    held=yes
  done
  [ "$held" = yes ]
}
