#!/usr/bin/env bash
# The busy case of scripts/test-hostile-machine.sh: scripts/test.sh twice in a row while
# stress-ng keeps every CPU busy, at niceness N (default: the suite's own), and no process
# of the load left afterwards. A load below the suite's priority still slows it, and takes
# less from other work beside it. Needs root.
#   busy.sh [--load-nice N]
set -euo pipefail
cd "$(dirname "$0")/../.."

niceness=$(nice)
case "${1:-}" in
  '') ;;
  --load-nice)
    if ! [[ "${2:-}" =~ ^-?[0-9]+$ ]]; then
      echo "test-hostile-machine.sh: --load-nice needs a niceness" >&2
      exit 2
    fi
    niceness=$2
    ;;
  *) echo "usage: test-hostile-machine.sh busy [--load-nice N]" >&2; exit 2 ;;
esac

source scripts/lib/packages.sh
source scripts/lib/hostile.sh
install_missing stress-ng
# In a process group of its own, which ends whole; not a session, whose processes the
# kernel may schedule as a group of their own (keep_priority), apart from the suite: the
# load's niceness is weighed against the suite's, and against other work beside it.
set -m
nice -n "$((niceness - $(nice)))" stress-ng --quiet --cpu "$(nproc)" &
set +m
load=$!
undo+=("end_session -g $load; wait $load 2>/dev/null")
for run in 1 2; do
  echo "test-hostile-machine.sh: scripts/test.sh, run $run, beside stress-ng --cpu $(nproc)" \
    "at niceness $niceness"
  bash scripts/test.sh
done
# stress-ng's workers end after it.
kill -TERM -- "-$load"
wait "$load" 2>/dev/null || true
unset 'undo[-1]'
mapfile -t left < <(session_left -g "$load")
left_behind "stress-ng processes" "${left[@]}"
