#!/usr/bin/env bash
# Runs a Windows program under Debian's Wine for the tests, in the tests' own prefix (never
# ~/.wine) and with Wine's own logging off; the program's status is Wine's.
#   wine.sh PROGRAM.exe [ARGS...]                    on the display that DISPLAY names
#   wine.sh --virtual-display PROGRAM.exe [ARGS...]  on a private Xvfb of its own
#   wine.sh --prepare-prefix                         makes the prefix unless it is there
#   wine.sh --private-prefix                         makes a hard-linked copy, prints its path
#   wine.sh --end-prefix DIR                         ends Wine in DIR's prefix, removes DIR
# A program run with LUMADEL_WINEPREFIX set runs in that prefix instead.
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
  --private-prefix)
    # Beside the shared one, as hard links need the same file system. Wine writes its
    # registry anew and renames it into place, so a copy's file stops being shared with
    # the original once it changes.
    copy=$(mktemp -d "$WINEPREFIX.XXXXXX")
    cp -al "$WINEPREFIX/." "$copy/"
    echo "$copy"
    ;;
  --end-prefix)
    WINEPREFIX=$2 /usr/lib/wine/wineserver -k 2>/dev/null || true
    rm -rf "$2"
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
