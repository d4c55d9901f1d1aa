# shellcheck shell=bash
# Sourced by the other scripts: start_virtual_display [WIDTHxHEIGHTxDEPTH] starts a private
# Xvfb (a 1024x768x24 screen unless given), points DISPLAY at it and leaves its process id in
# virtual_display_pid.
start_virtual_display() {
  local ready number screen=${1:-1024x768x24}
  # -displayfd picks a free display and reports it once the server is ready. Xvfb binds the
  # display's abstract socket, where clients look first, before anything else and skips a
  # number whose abstract socket another server holds, also one outside a fresh system.
  exec {ready}<> <(:)
  Xvfb -displayfd "$ready" -screen 0 "$screen" -nolisten tcp >/dev/null 2>&1 &
  # SC2034 (assigned but unused): the scripts that source this file read it.
  # shellcheck disable=SC2034
  virtual_display_pid=$!
  read -r -u "$ready" number
  exec {ready}<&-
  export DISPLAY=":$number"
}
