#!/usr/bin/env bash
# The decoys case of scripts/test-hostile-machine.sh: the suite (X11 and Wayland) in a fresh
# Debian system of RELEASE (default: the running one) while decoy X servers hold :0 to :3 on
# the machine, which no program may connect to; afterwards the fresh systems it made are
# gone, with all that was mounted in them. Needs root.
#   decoys.sh [RELEASE]
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/apt-sources.sh
source scripts/lib/hostile.sh

release=${1:-$(running_release)}
log=$(mktemp)
undo+=("rm -f '$log'")
status=0
in_session bash scripts/support/with-decoy-displays.sh \
  bash scripts/test-on-debian.sh "$release" bash scripts/test.sh > >(tee "$log") || status=$?
systems_gone "$log" || status=1
undo_all
exit "$status"
