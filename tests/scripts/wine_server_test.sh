#!/usr/bin/env bash
# The tests' Wine prefixes each keep one server while tests run in them: the shared prefix
# from --prepare-prefix to --stop, a private copy a server of its own until --end-prefix,
# and neither leaves a server behind. Makes a prefix of its own, never the tests' shared one.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/scripts/lib/expect.sh"
wine=$root/scripts/support/wine.sh

work=$(mktemp -d)
export LUMADEL_WINEPREFIX=$work/prefix
saving=''
trap '[ -z "$saving" ] || kill "$saving" 2>/dev/null; "$wine" --stop > /dev/null 2>&1 || true
      rm -rf "$work"' EXIT

# The servers at work in PREFIX's server folder, which its file "wineserver" names.
servers() {
  local name pid
  name=$(cat "$1/wineserver" 2>/dev/null) || return 0
  for pid in $(pgrep -x wineserver64); do
    case "$(readlink "/proc/$pid/cwd" 2>/dev/null)" in
      "${TMPDIR:-/tmp}/$name"/*) echo "$pid" ;;
    esac
  done
}
# Whether process PID still runs (an ended one that is not yet reaped has no folder).
runs() {
  if [ -n "$(readlink "/proc/$1/cwd" 2>/dev/null)" ]; then echo yes; else echo no; fi
}

# Each command's output read whole, as ctest reads a test's: a server that kept it open
# would hold the read until the server ended.
expect_equal "preparing it prints nothing" "$("$wine" --prepare-prefix 2>&1)" ""
server=$(servers "$LUMADEL_WINEPREFIX")
expect_equal "a made prefix has one server" "$(wc -w <<< "$server")" 1
"$wine" --virtual-display cmd /c exit 0
expect_equal "its server outlives a program" "$(servers "$LUMADEL_WINEPREFIX")" "$server"
expect_equal "preparing it again prints nothing" "$("$wine" --prepare-prefix 2>&1)" ""
expect_equal "preparing it again keeps its server" "$(servers "$LUMADEL_WINEPREFIX")" "$server"

# The shared prefix's server saves its registry now and then (a reg*.tmp file renamed over
# the old), also while a copy is made: here a save after another, all through the copy.
(while :; do echo saved > "$LUMADEL_WINEPREFIX/reg0.tmp"
   mv "$LUMADEL_WINEPREFIX/reg0.tmp" "$LUMADEL_WINEPREFIX/saved.reg"; done) &
saving=$!
copy=$("$wine" --private-prefix 2>&1) || copy="failed: $copy"
kill "$saving"
wait "$saving" || true
saving=''
rm -f "$LUMADEL_WINEPREFIX/reg0.tmp" "$LUMADEL_WINEPREFIX/saved.reg"
expect_equal "a copy is made while the registry is saved" \
  "$([ -d "$copy" ] && echo made || echo "$copy")" made
expect_equal "a copy's path is all that is printed" "$(wc -l <<< "$copy")" 1
own=$(servers "$copy")
expect_equal "a copy has one server" "$(wc -w <<< "$own")" 1
expect_equal "the copy's server is not the prefix's" "$([ "$own" != "$server" ] && echo yes)" yes
"$wine" --end-prefix "$copy"
expect_equal "the copy's server ends with it" "${own:+$(runs "$own")}" no
expect_equal "the prefix's server is left running" "$(runs "$server")" yes

"$wine" --stop
expect_equal "--stop ends the prefix's server" "$(runs "$server")" no
# As the Windows suite's second ctest run finds it: made, its server stopped.
expect_equal "preparing a stopped prefix prints nothing" "$("$wine" --prepare-prefix 2>&1)" ""
server=$(servers "$LUMADEL_WINEPREFIX")
expect_equal "it has one server again" "$(wc -w <<< "$server")" 1
"$wine" --stop
expect_equal "--stop ends that one too" "${server:+$(runs "$server")}" no
expect_all_passed
