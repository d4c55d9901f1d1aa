#!/usr/bin/env bash
# Runs a command while decoy X servers, which the command does not own, hold the machine's
# lowest display numbers, :0 to :3, as a desktop session or other users' servers would, and
# fails when the command fails or when any program connected to a decoy. Each decoy is an
# Xvfb that logs every connection (-audit 4). A number that another server already holds
# is left to it (a decoy of its own, whose connections this cannot count), as is one that
# another server takes while the decoy starts, and the decoys take the next free numbers
# instead: four decoys on the lowest free numbers.
#   with-decoy-displays.sh COMMAND...
# The command's status is the script's, unless a decoy saw a connection (status 1).
# Typical use: with-decoy-displays.sh bash scripts/test-on-debian.sh trixie
set -euo pipefail
cd "$(dirname "$0")/../.."
# The command runs in the caller's folder.
cd "$OLDPWD"
[ $# -gt 0 ] || { echo "usage: with-decoy-displays.sh COMMAND..." >&2; exit 2; }

logs=$(mktemp -d /tmp/lumadel-decoys-XXXXXX)
decoys=()
stop_decoys() {
  local pid
  for pid in "${decoys[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${decoys[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  decoys=()
}
trap 'stop_decoys; rm -rf "$logs"' EXIT
trap 'exit 130' INT TERM

# Whether a server holds display N: its abstract socket, where clients look first, its lock
# file, or a socket file (another server's in a socket folder shared with a container or
# another user, or a stale one), which a decoy would replace.
held() {
  grep -q -a " @/tmp/.X11-unix/X$1\$" /proc/net/unix || [ -e "/tmp/.X$1-lock" ] ||
    [ -e "/tmp/.X11-unix/X$1" ] || [ -L "/tmp/.X11-unix/X$1" ]
}

watched=()
for ((number = 0; ${#watched[@]} < 4 && number < 64; number++)); do
  if held "$number"; then
    echo "with-decoy-displays.sh: :$number is held already by a server outside this run"
    continue
  fi
  # -displayfd with a number given reports the number once the server accepts clients,
  # through a pipe whose only writer is the decoy: a decoy that ends first ends the read.
  ready=$logs/ready$number
  mkfifo "$ready"
  Xvfb ":$number" -displayfd 3 -audit 4 -nolisten tcp -screen 0 640x480x24 \
    3>"$ready" </dev/null >"$logs/decoy$number.log" 2>&1 &
  decoys+=($!)
  reported=
  read -r reported < "$ready" || true
  rm -f "$ready"
  if [ "$reported" = "$number" ]; then
    watched+=("$number")
  elif { wait "${decoys[-1]}" || true; } && held "$number"; then
    # Another server took the number between the look and the start (the decoy, ended,
    # holds nothing): the number is left to it.
    echo "with-decoy-displays.sh: :$number was taken meanwhile by a server outside this run"
    unset 'decoys[-1]'
  else
    echo "with-decoy-displays.sh: the decoy on :$number did not start:" >&2
    cat "$logs/decoy$number.log" >&2
    exit 1
  fi
done
echo "with-decoy-displays.sh: decoys on ${watched[*]/#/:}; running: $*"

status=0
"$@" || status=$?
stop_decoys

connections=0
for number in "${watched[@]}"; do
  count=$(grep -c 'connected from' "$logs/decoy$number.log" || true)
  echo "with-decoy-displays.sh: decoy :$number had $count connections"
  if [ "$count" -gt 0 ]; then
    grep 'connected from' "$logs/decoy$number.log" | head -n 20
    connections=$((connections + count))
  fi
done
if [ "$connections" -gt 0 ]; then
  echo "with-decoy-displays.sh: programs of the run reached a display they did not start" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
