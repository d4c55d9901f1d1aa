# shellcheck shell=bash
# Sourced by fresh-debian.sh: copy_working_tree TREE DEST copies the project's files in TREE
# into DEST (made if missing) as a command in a fresh system is to see them. This is the one
# place that says which files go in:
#   - TREE holds .git (a clone): the files git tracks, changed or not, and the untracked ones
#     it does not ignore; a tracked file deleted in the working tree stays out. The commit's
#     time goes with them in packaging/source-date, where a source tarball has it, since the
#     copy has no git history to take it from.
#   - TREE holds no .git (a fresh system's /in/lumadel, an unpacked source tarball, also one
#     inside another repository's folder): every file as it is, less what TREE's own
#     .gitignore files ignore (the build folders build*/ and dist/), read by git as in a
#     clone; packaging/source-date stays the one the tree has.
# Neither copies .git. Links stay links, modes stay as they are.
copy_working_tree() {
  local tree=$1 dest=$2 index status=0
  [ -d "$tree" ] || { echo "copy_working_tree: no folder $tree" >&2; return 1; }
  index=$(mktemp -d) || return 1
  if [ -e "$tree/.git" ]; then
    git -C "$tree" ls-files -z --cached --others --exclude-standard > "$index/files" ||
      status=1
  else
    # An empty repository of its own, in the temporary folder, for git's reading of the
    # ignore rules: nothing of any repository around TREE counts.
    git init -q "$index/repository" &&
      git -C "$tree" --git-dir="$index/repository/.git" --work-tree=. \
        ls-files -z --others --exclude-standard > "$index/files" || status=1
  fi
  if [ "$status" -eq 0 ] && mkdir -p "$dest"; then
    tar -C "$tree" --null --files-from="$index/files" --ignore-failed-read \
      --warning=no-failed-read -cf - | tar -x -C "$dest"
    [ "${PIPESTATUS[*]}" = "0 0" ] || status=1
  else
    status=1
  fi
  if [ "$status" -eq 0 ] && [ -e "$tree/.git" ] && [ -d "$dest/packaging" ]; then
    git -C "$tree" log -1 --format=%ct > "$dest/packaging/source-date" || status=1
  fi
  rm -rf "$index"
  return "$status"
}

# working_tree_repository TREE DEST: a git repository in DEST that holds TREE's working tree
# (copy_working_tree) as its one commit, made at the time that builds take from TREE: the
# address that the README's clone takes in a fresh system. Needs git.
working_tree_repository() {
  local tree=$1 dest=$2 date
  copy_working_tree "$tree" "$dest" || return 1
  cp "$tree/packaging/source-date" "$dest/packaging/source-date" &&
    date=$(cd "$tree" && source scripts/lib/source-date.sh && echo "$SOURCE_DATE_EPOCH") &&
    git -C "$dest" init -q && git -C "$dest" add -A &&
    GIT_AUTHOR_DATE="@$date" GIT_COMMITTER_DATE="@$date" git -C "$dest" \
      -c user.name=Lumadel -c user.email=lumadel@lumadel.invalid commit -q -m "The working tree"
}
