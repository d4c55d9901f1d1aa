#!/usr/bin/env bash
# Runs a Windows program under Debian's Wine for the tests, in the tests' own prefix (never
# ~/.wine) and with Wine's own logging off; the program's status is Wine's.
#   wine.sh PROGRAM.exe [ARGS...]                    on the display that DISPLAY names
#   wine.sh --virtual-display PROGRAM.exe [ARGS...]  on a private Xvfb of its own
#   wine.sh --prepare-prefix                         makes the prefix unless it is there,
#                                                    and starts its server
#   wine.sh --private-prefix                         makes a copy of it with a server of
#                                                    its own, prints its path
#   wine.sh --end-prefix DIR                         ends Wine in DIR's prefix, removes DIR
#   wine.sh --stop                                   ends Wine's processes in the prefix
# A prepared prefix keeps one server until --stop: Wine starts each server to end with its
# last program, and a program that connects just as it ends is cut off ("wine client
# error:0: recvmsg: Connection reset by peer"), which tests that start one program after
# another would meet now and then.
# A program run with LUMADEL_WINEPREFIX set runs in that prefix instead.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
# The program runs in the caller's folder, and the paths given are the caller's.
cd "$OLDPWD"
usage() {
  echo "usage: wine.sh [--virtual-display] PROGRAM.exe [ARGS...] | --prepare-prefix |" \
    "--private-prefix | --end-prefix DIR | --stop" >&2
  exit 2
}
case "${1:-}" in
  '') usage ;;
  --virtual-display) [ $# -ge 2 ] || usage ;;
  --end-prefix) [ $# -eq 2 ] || usage ;;
  --prepare-prefix | --private-prefix | --stop) [ $# -eq 1 ] || usage ;;
  -*) echo "wine.sh: unknown option $1" >&2; usage ;;
esac
export WINEPREFIX=${LUMADEL_WINEPREFIX:-$root/build-windows/wine-prefix}
export WINEDEBUG=-all
# Wine's own first-start helpers (Mono, Gecko) are not needed and would ask to download.
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64

# Wine keeps its server's lock and socket in a folder of its own in TMPDIR (wine-XXXXXX),
# named in the prefix's file "wineserver", and leaves it there when the server ends.
server_folder() {
  local name
  name=$(cat "$WINEPREFIX/wineserver" 2>/dev/null) || return 0
  if [[ $name =~ ^wine-[A-Za-z0-9]+$ ]]; then
    echo "${TMPDIR:-/tmp}/$name"
  fi
}

# The process ID of the prefix's server, if one runs: it works in its server folder.
server_pid() {
  local folder pid
  folder=$(server_folder)
  [ -n "$folder" ] || return 0
  for pid in $(pgrep -x wineserver64); do
    case "$(readlink "/proc/$pid/cwd" 2>/dev/null)" in
      "$folder"/*) echo "$pid"; return 0 ;;
    esac
  done
}

# A server that stays until --stop, for the prefix WINEPREFIX names. It keeps none of the
# caller's output open, which ctest and $(...) would wait on until it ended.
# It is there once it works in the folder that the prefix names, which can come after
# wineserver -p has returned on a busy machine; the wait's limit is one only a hang reaches.
# What wineserver -p says goes to a file, not to the caller's output, which the server keeps.
start_server() {
  local said status=0
  said=$(mktemp)
  /usr/lib/wine/wineserver -p < /dev/null > /dev/null 2> "$said" || status=$?
  if [ "$status" -eq 0 ]; then
    for _ in $(seq 3000); do
      [ -z "$(server_pid)" ] || { rm -f "$said"; return 0; }
      sleep 0.1
    done
  fi
  echo "wine.sh: no server started for $WINEPREFIX: wineserver -p ended with status" \
    "$status, saying: $(cat "$said"); the prefix's wineserver file: $(cat \
    "$WINEPREFIX/wineserver" 2>&1); wineserver64 processes: $(pgrep -d ' ' -x wineserver64 ||
    echo none)" >&2
  rm -f "$said"
  return 1
}

# stop_wine: ends Wine's processes in WINEPREFIX, and removes the server's folder; status
# 1 when that folder stays.
stop_wine() {
  # Wine 10 keeps wineserver, services.exe and the like running after a program ends.
  # wineserver -k returns once the server has ended; then its folder goes, also one that
  # -k itself made where no server ran.
  local before folder status=0
  before=$(server_folder)
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  for folder in $before $(server_folder); do
    rm -rf "$folder"
    if [ -e "$folder" ]; then
      echo "wine.sh: Wine's server folder $folder is left behind" >&2
      status=1
    fi
  done
  rm -f "$WINEPREFIX/wineserver"
  return $status
}

case "$1" in
  --prepare-prefix)
    # Prepared already: its server runs.
    [ -z "$(server_pid)" ] || exit 0
    source "$root/scripts/lib/virtual-display.sh"
    start_virtual_display
    trap 'kill "$virtual_display_pid" 2>/dev/null' EXIT
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$wine" wineboot --init >/dev/null 2>&1
    fi
    /usr/lib/wine/wineserver -w
    start_server
    ;;
  --private-prefix)
    # Beside the shared one, as hard links need the same file system. Only Wine's own
    # DLLs and programs, which it only reads, are hard links; the rest is copied, since Wine
    # writes a file that has several links in place (its registry among them), which would
    # reach every copy.
    copy=$(mktemp -d "$WINEPREFIX.XXXXXX")
    windows=drive_c/windows
    # The copy's Wine gets a server folder of its own, which ends with it: not the shared
    # prefix's ("wineserver" names it).
    # The shared prefix's server saves the registry now and then while it runs: into a
    # reg*.tmp file, renamed over the old one. A save during the copy is no fault: the temp
    # file is left out, and each file read is whole, the old or the new (tar's status 1,
    # "file changed as we read it", says only that the folder changed).
    { tar -C "$WINEPREFIX" --exclude="./$windows/system32" --exclude="./$windows/syswow64" \
        --exclude="./$windows/winsxs" --exclude=./wineserver --exclude='./reg*.tmp' \
        --warning=no-file-changed -cf - . || [ $? -eq 1 ]; } | tar -C "$copy" -xf -
    for shared in system32 syswow64 winsxs; do
      if [ -d "$WINEPREFIX/$windows/$shared" ]; then
        cp -al "$WINEPREFIX/$windows/$shared" "$copy/$windows/"
      fi
    done
    WINEPREFIX=$copy start_server
    echo "$copy"
    ;;
  --stop)
    stop_wine
    ;;
  --end-prefix)
    status=0
    (export WINEPREFIX=$2 && stop_wine) || status=$?
    rm -rf "$2"
    exit $status
    ;;
  --virtual-display)
    shift
    source "$root/scripts/lib/virtual-display.sh"
    start_virtual_display
    # The program writes to files, shown once it has ended: Wine's services, which the
    # program starts and which end a second after it, inherit its output, and would hold a
    # pipe that the caller reads open until then.
    output=$(mktemp -d)
    status=0
    "$wine" "$@" > "$output/stdout" 2> "$output/stderr" || status=$?
    cat "$output/stdout"
    cat "$output/stderr" >&2
    rm -rf "$output"
    kill "$virtual_display_pid" 2>/dev/null
    exit $status
    ;;
  *)
    exec "$wine" "$@"
    ;;
esac
