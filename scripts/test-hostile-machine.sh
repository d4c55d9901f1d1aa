#!/usr/bin/env bash
# Proves that the suite's verdict does not depend on the machine it runs on. Needs root.
# Each case is a script of its own in scripts/hostile/, named for it.
#   test-hostile-machine.sh decoys [RELEASE]  the suite (X11 and Wayland) in a fresh Debian
#                                             system of RELEASE (default: the running one)
#                                             while decoy X servers hold :0 to :3 on the
#                                             machine; no program may connect to a decoy
#   test-hostile-machine.sh busy [--load-nice N]
#                                             scripts/test.sh twice in a row while
#                                             stress-ng keeps every CPU busy, at niceness N
#                                             (default: the suite's own); a load below the
#                                             suite's priority still slows it, and takes
#                                             less from other work beside it
#   test-hostile-machine.sh timeout           a Wayland test alone in an empty /tmp passes;
#                                             tests killed by ctest's timeout in the middle
#                                             of their work, and those that crash, leave no
#                                             process, file or pipe and keep no output of
#                                             ctest's open, with both defences against
#                                             leftovers and with each of them alone
#   test-hostile-machine.sh shared-sockets [RELEASE]
#                                             a fresh system of RELEASE (default: trixie, as
#                                             test-on-debian.sh makes it, so that CI's run
#                                             makes it once for both) as a chroot entered by
#                                             hand, or a container, that shares a
#                                             /tmp/.X11-unix sees it: the README's clone and
#                                             test.sh as root in root's home, then the
#                                             display tests and the Wayland run as a user;
#                                             the servers' socket files in it stay as they
#                                             were, the live ones answering through them
#   test-hostile-machine.sh                   all four, one after another, up to the first
#                                             that fails
set -euo pipefail
cd "$(dirname "$0")/.."
cases=scripts/hostile

usage() {
  echo "usage: test-hostile-machine.sh [decoys|shared-sockets [RELEASE]|timeout]" >&2
  echo "       test-hostile-machine.sh busy [--load-nice N]" >&2
  exit 2
}

case "${1:-all}" in
  decoys | shared-sockets) exec bash "$cases/$1.sh" ${2:+"$2"} ;;
  busy) exec bash "$cases/busy.sh" "${@:2}" ;;
  timeout) exec bash "$cases/timeout.sh" ;;
  all)
    for name in timeout busy decoys shared-sockets; do
      bash "$cases/$name.sh"
    done
    ;;
  *) usage ;;
esac
