#!/usr/bin/env bash
# Runs a Windows program under Debian's Wine for the tests, in the tests' own prefix (never
# ~/.wine) and with Wine's own logging off; the program's status is Wine's.
#   wine.sh PROGRAM.exe [ARGS...]                    on the display that DISPLAY names
#   wine.sh --virtual-display PROGRAM.exe [ARGS...]  on a private Xvfb of its own
#   wine.sh --prepare-prefix                         makes the prefix unless it is there
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${LUMADEL_WINEPREFIX:-$root/build-windows/wine-prefix}
export WINEDEBUG=-all
# Wine's own first-start helpers (Mono, Gecko) are not needed and would ask to download.
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64

case "${1:-}" in
  --prepare-prefix)
    source "$root/scripts/virtual-display.sh"
    start_virtual_display
    trap 'kill "$virtual_display_pid" 2>/dev/null' EXIT
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$wine" wineboot --init >/dev/null 2>&1
    fi
    /usr/lib/wine/wineserver -w
    ;;
  --virtual-display)
    shift
    source "$root/scripts/virtual-display.sh"
    start_virtual_display
    status=0
    "$wine" "$@" || status=$?
    kill "$virtual_display_pid" 2>/dev/null
    exit $status
    ;;
  *)
    exec "$wine" "$@"
    ;;
esac
