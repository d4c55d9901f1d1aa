# shellcheck shell=bash
# Sourced by fresh-debian.sh and by CI: what the fresh Debian systems of a run share when
# LUMADEL_SYSTEMS names a folder (the systems made once, the packages downloaded once), and
# unmounting and removing such folders.

# The mount points at or under DIR, deepest first.
mounts_under() {
  awk -v s="$1" '$2 == s || index($2, s "/") == 1 { print $2 }' /proc/mounts | sort -r
}

# unmount_under DIR: unmounts all at or under DIR, lazily where a mount is busy; fails when
# any mount remains there.
unmount_under() {
  local mount
  for mount in $(mounts_under "$1"); do
    umount -R "$mount" 2>/dev/null || umount -R -l "$mount" 2>/dev/null || true
  done
  [ -z "$(mounts_under "$1")" ]
}

# link_debs FROM TO: hard-links into TO each .deb of FROM that TO lacks. Other calls may
# add the same package at once: one that appeared meanwhile is no failure.
link_debs() {
  local deb
  for deb in "$1"/*.deb; do
    [ -f "$deb" ] || continue
    [ -e "$2/${deb##*/}" ] || ln "$deb" "$2/" 2>/dev/null || [ -e "$2/${deb##*/}" ]
  done
}

# shared_system_name RELEASE ARCH PACKAGES: the folder name of the system of that release
# and architecture with those comma-separated packages included, in whatever order and
# however often they are named.
shared_system_name() {
  local packages
  packages=$(tr ',' '\n' <<< "$3" | sed '/^$/d' | sort -u | paste -sd,)
  if [ -z "$packages" ]; then
    echo "$1-$2"
  else
    echo "$1-$2-$(printf '%s' "$packages" | sha256sum | cut -c1-16)"
  fi
}

# remove_systems [DIR]: removes the run's folder of systems (DIR, or LUMADEL_SYSTEMS), with
# whatever is still mounted under it unmounted first; while a mount remains it is left in
# place and this fails, so that the removal never reaches another file system.
remove_systems() {
  local dir=${1:-${LUMADEL_SYSTEMS:-}}
  [ -n "$dir" ] && [ -d "$dir" ] || return 0
  dir=$(realpath "$dir")
  if ! unmount_under "$dir"; then
    echo "remove_systems: mounts remain under $dir; it is left in place" >&2
    return 1
  fi
  rm -rf --one-file-system "$dir"
}
