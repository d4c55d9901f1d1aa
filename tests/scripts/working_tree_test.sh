#!/usr/bin/env bash
# copy_working_tree on a fixture repository with every kind of file a working tree holds:
# what a fresh system gets of it, called from another folder as the scripts do.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/working-tree.sh"
source "$(dirname "$0")/lib/expect.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
repo=$work/repo
mkdir -p "$repo/packaging" "$repo/scripts"
git -C "$repo" init -q
printf 'build*/\n' > "$repo/.gitignore"
printf '$Format:%%ct$\n' > "$repo/packaging/source-date"
echo committed > "$repo/kept"
echo committed > "$repo/changed"
echo committed > "$repo/deleted"
echo committed > "$repo/with space"
printf '#!/bin/sh\n' > "$repo/scripts/run.sh"
chmod +x "$repo/scripts/run.sh"
ln -s kept "$repo/link"
git -C "$repo" add -A
GIT_COMMITTER_DATE='@1700000000 +0000' git -C "$repo" -c user.name=t -c user.email=t@t.invalid \
  commit -q -m fixture
# The working tree as a contributor leaves it: an edit, a deletion, a new file and a staged
# one, and what the build and git keep there.
echo edited > "$repo/changed"
rm "$repo/deleted"
echo new > "$repo/untracked"
echo staged > "$repo/staged"
git -C "$repo" add staged
mkdir -p "$repo/build/sub"
echo output > "$repo/build/sub/object"

cd "$work"
copy_working_tree repo "$work/copy"
expect_equal "the tracked, changed and new files, and nothing ignored or deleted" \
  "$(cd copy && find . -mindepth 1 | sort)" \
  "$(printf '%s\n' ./.gitignore ./changed ./kept ./link ./packaging ./packaging/source-date \
       ./scripts ./scripts/run.sh ./staged ./untracked './with space')"
expect_equal "an edit goes in as it is in the working tree" "$(cat copy/changed)" edited
expect_equal "an untracked file goes in" "$(cat copy/untracked)" new
expect_equal "an executable stays executable" "$([ -x copy/scripts/run.sh ] && echo yes)" yes
expect_equal "a link stays a link" "$(readlink copy/link)" kept
expect_equal "the commit's time is the source's" "$(cat copy/packaging/source-date)" 1700000000
expect_equal "the repository itself is left as it was" "$(cat repo/packaging/source-date)" \
  '$Format:%ct$'

# A folder that is no git repository gives no copy and says so through the status.
mkdir "$work/plain"
status=0
copy_working_tree "$work/plain" "$work/none" 2>/dev/null || status=$?
expect_equal "a folder outside git fails" "$([ "$status" -ne 0 ] && echo failed)" failed
expect_all_passed
