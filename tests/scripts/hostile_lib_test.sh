#!/usr/bin/env bash
# What the hostile-machine cases share (scripts/lib/hostile.sh): systems_gone, on logs of
# fresh-debian.sh that name systems which are gone, left or left mounted, in both of the
# forms the log gives (a system of its own, a plain root in an overlay); and in_session,
# whose status is its command's and which leaves the ending of a failed session to the
# undo list. Needs root, as the cases do.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: needs root (mount)"
  exit 77
fi
source "$here/lib/expect.sh"
source "$here/../../scripts/lib/systems.sh"
# It sets the traps that run the undo list on exit, which then removes the test's folder.
source "$here/../../scripts/lib/hostile.sh"
work=$(mktemp -d)
undo+=("unmount_under '$work'; rm -rf --one-file-system '$work'")

# name; the folders the log names, as LAYOUT:FOLDER (LAYOUT system or plain); what of them
# is there (left, mounted or gone, in the same order); the status expected
while IFS=';' read -r name named there expected; do
  read -ra folders <<< "$named"
  read -ra states <<< "$there"
  log=$work/log
  : > "$log"
  for i in "${!folders[@]}"; do
    folder=$work/${folders[i]#*:}
    case "${folders[i]%%:*}" in
      system) system=$folder/system ;;
      plain) system=$folder/tree/root ;;
    esac
    echo "Making a fresh Debian trixie system in $system" >> "$log"
    case "${states[i]}" in
      left) mkdir -p "$system" ;;
      mounted) mkdir -p "$system/proc" && mount -t tmpfs tmpfs "$system/proc" ;;
    esac
  done
  # The shared system that the calls' overlays lie on is no call's: it stays.
  mkdir -p "$work/shared/root"
  echo "Making the Debian trixie system that this run's calls share, in $work/shared/root" \
    >> "$log"
  status=0
  message=$(systems_gone "$log" 2>&1) || status=$?
  expect_equal "$name: status" "$status" "$expected"
  # Each folder left is named, and each mount in it.
  named_left=$(grep -c "^  $work/" <<< "$message" || true)
  left=0
  for state in "${states[@]}"; do
    case "$state" in left) left=$((left + 1)) ;; mounted) left=$((left + 2)) ;; esac
  done
  expect_equal "$name: names what is left" "$named_left" "$left"
  unmount_under "$work" && rm -rf --one-file-system "${work:?}"/*
done <<CASES
no system made;;;0
a system that went;system:a;gone;0
a plain root that went;plain:a;gone;0
a system left;system:a;left;1
a plain root left;plain:a;left;1
a system left mounted;system:a;mounted;1
a plain root left mounted;plain:a;mounted;1
one gone, one left;system:a plain:b;gone left;1
CASES

# name; the command; its status; how many endings the undo list keeps after it
while IFS=';' read -r name command expected kept; do
  undo_before=${#undo[@]}
  status=0
  in_session bash -c "$command" || status=$?
  expect_equal "in_session, $name: status" "$status" "$expected"
  expect_equal "in_session, $name: endings kept" "$((${#undo[@]} - undo_before))" "$kept"
  undo=("${undo[@]:0:undo_before}")
done <<'CASES'
a command that succeeds;exit 0;0;0
a command that fails;exit 3;3;1
a command whose own child ends before it;sleep 0 & wait;0;0
CASES
expect_all_passed
