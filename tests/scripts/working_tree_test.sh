#!/usr/bin/env bash
# copy_working_tree on a fixture repository with every kind of file a working tree holds:
# what a fresh system gets of it, called from another folder as the scripts do. Then the
# same on trees without .git (a fresh system's /in/lumadel, an unpacked source tarball),
# as a command inside a fresh system copies the tree on to another: each gives the files it
# holds, less its build folders.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/working-tree.sh"
source "$(dirname "$0")/lib/expect.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
repo=$work/repo
mkdir -p "$repo/packaging" "$repo/scripts" "$repo/docs"
git -C "$repo" init -q
printf 'build*/\ndist/\n' > "$repo/.gitignore"
printf 'packaging/source-date export-subst\n' > "$repo/.gitattributes"
printf '$Format:%%ct$\n' > "$repo/packaging/source-date"
# Named as the build folders are, but a file: build*/ leaves it in.
echo committed > "$repo/docs/building.md"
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
# What a build leaves in a tree, which no copy takes.
build_folders() {
  mkdir -p "$1/build/sub" "$1/build-trixie" "$1/dist"
  echo output > "$1/build/sub/object"
  echo output > "$1/build-trixie/lumadel-screenshot.png"
  echo output > "$1/dist/SHA256SUMS"
}
build_folders "$repo"

cd "$work"
copy_working_tree repo "$work/copy"
expect_equal "the tracked, changed and new files, and nothing ignored or deleted" \
  "$(cd copy && find . -mindepth 1 | sort)" \
  "$(printf '%s\n' ./.gitattributes ./.gitignore ./changed ./docs ./docs/building.md ./kept \
       ./link ./packaging ./packaging/source-date ./scripts ./scripts/run.sh ./staged \
       ./untracked './with space')"
expect_equal "an edit goes in as it is in the working tree" "$(cat copy/changed)" edited
expect_equal "an untracked file goes in" "$(cat copy/untracked)" new
expect_equal "an executable stays executable" "$([ -x copy/scripts/run.sh ] && echo yes)" yes
expect_equal "a link stays a link" "$(readlink copy/link)" kept
expect_equal "the commit's time is the source's" "$(cat copy/packaging/source-date)" 1700000000
expect_equal "the repository itself is left as it was" "$(cat repo/packaging/source-date)" \
  '$Format:%ct$'

# Every entry of a tree, with its kind, a file's mode and a link's target, then every
# file's contents. A folder's mode is left out: git keeps none, and tar makes the folders.
describe() {
  (cd "$1" && find . -mindepth 1 \( -type d -printf 'd %p\n' -o -printf '%y %m %p %l\n' \) |
     LC_ALL=C sort &&
     find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum)
}

# Trees without .git. Each function makes one in $1/tree, with the files a copy of it must
# hold in $1/expected; build folders are added to the tree afterwards.
in_fresh_system() {
  # /in/lumadel: the copy of the working tree above, copied as fresh-debian.sh copies it.
  cp -a "$work/copy" "$1/tree"
  cp -a "$work/copy" "$1/expected"
}
unpacked_tarball() {
  # The commit as release.sh hands it out, its packaging/source-date filled in by git.
  mkdir -p "$1/tree" "$1/expected"
  git -C "$repo" archive HEAD | tar -x -C "$1/tree"
  git -C "$repo" archive HEAD | tar -x -C "$1/expected"
}
inside_another_repository() {
  # Unpacked in a folder of another repository (a home folder kept in git, say), which
  # ignores some of the tree's files and whose commit is of another time: neither counts.
  git -C "$1" init -q
  printf 'kept\n*.md\n' > "$1/.gitignore"
  git -C "$1" add .gitignore
  GIT_COMMITTER_DATE='@1800000000 +0000' git -C "$1" -c user.name=t -c user.email=t@t.invalid \
    commit -q -m outer
  cp -a "$work/copy" "$1/tree"
  cp -a "$work/copy" "$1/expected"
}
cases=(
  "a fresh system's /in/lumadel|in_fresh_system"
  "an unpacked source tarball|unpacked_tarball"
  "a tree inside another repository's folder|inside_another_repository"
)
for entry in "${cases[@]}"; do
  name=${entry%|*}
  make_tree=${entry#*|}
  folder=$(mktemp -d "$work/case-XXXXXX")
  "$make_tree" "$folder"
  build_folders "$folder/tree"
  before=$(describe "$folder/tree")
  status=0
  (cd "$work" && copy_working_tree "$folder/tree" "$folder/copy") || status=$?
  expect_equal "$name: copied" "$status" 0
  expect_equal "$name: its files as they are, less the build folders" \
    "$(describe "$folder/copy" 2>&1)" "$(describe "$folder/expected")"
  expect_equal "$name: packaging/source-date is the tree's own" \
    "$(cat "$folder/copy/packaging/source-date" 2>&1)" 1700000000
  expect_equal "$name: the tree is left as it was" "$(describe "$folder/tree")" "$before"
done

# A folder that is not there gives no copy and says so through the status.
status=0
copy_working_tree "$work/missing" "$work/none" 2>/dev/null || status=$?
expect_equal "a folder that is not there fails" "$([ "$status" -ne 0 ] && echo failed)" failed
expect_equal "a folder that is not there makes no copy" "$([ -e "$work/none" ] || echo none)" none
expect_all_passed
