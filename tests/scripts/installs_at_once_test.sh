#!/usr/bin/env bash
# Installs of one build to several prefixes at once, as the tests' installs run: each ends
# well and gets the files that the install makes for its prefix, whole (the menu entry
# naming its own script, that script, the manual page).
#   installs_at_once_test.sh BUILD
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/expect.sh"
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for round in 1 2 3 4 5; do
  pids=()
  for install in 1 2 3 4; do
    cmake --install "$build" --prefix "$work/$round-$install" > "$work/$round-$install.log" 2>&1 &
    pids+=($!)
  done
  failed=0
  for pid in "${pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
  expect_equal "round $round: installs that failed" "$failed" 0
  for install in 1 2 3 4; do
    prefix=$work/$round-$install
    entry=$prefix/share/applications/invalid.lumadel.lumadel.desktop
    expect_equal "round $round, install $install: the entry runs its own prefix's script" \
      "$(grep -x -c -F "Exec=$prefix/libexec/lumadel/from-menu" "$entry" 2>&1 || true)" 1
    expect_equal "round $round, install $install: the script is there" \
      "$([ -x "$prefix/libexec/lumadel/from-menu" ] && echo yes)" yes
    expect_equal "round $round, install $install: the manual page is whole" \
      "$(gzip -t "$prefix/share/man/man1/lumadel.1.gz" 2>&1 && echo whole)" whole
  done
done
expect_all_passed
