# shellcheck shell=bash
# Sourced by fresh-debian.sh: copy_working_tree TREE DEST copies the working tree of the git
# repository TREE into DEST (made if missing) as a command in a fresh system is to see it:
# the files git tracks, changed or not, and the untracked ones it does not ignore (no build
# folder, no .git). The commit's time goes with them in packaging/source-date, where a source
# tarball has it, since the copy has no git history to take it from.
copy_working_tree() {
  local tree=$1 dest=$2
  mkdir -p "$dest"
  # A tracked file deleted in the working tree is listed but not there: it stays out.
  git -C "$tree" ls-files -z --cached --others --exclude-standard |
    tar -C "$tree" --null --files-from=- --ignore-failed-read --warning=no-failed-read -cf - |
    tar -x -C "$dest" || return 1
  [ ! -d "$dest/packaging" ] || git -C "$tree" log -1 --format=%ct > "$dest/packaging/source-date"
}
