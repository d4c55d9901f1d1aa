# shellcheck shell=bash
# Sourced by test-reproducible.sh and its test: builds a release twice with ROOT's
# scripts/release.sh and compares the two. The first is built from a clone of the commit,
# under UTC, umask 022, C.UTF-8 and all the CPUs, in OUT/first; the second from the first
# one's source tarball, without git, with all that a build may wrongly depend on made
# different, as Debian's reprotest varies it. Each variation has a name:
#   clock       faketime puts the clock 400 days ahead (the year, month and day change)
#   path        the build's folder is another one, whose path holds spaces, at another depth
#   order       the folder is seen through disorderfs, its entries in reverse order
#   cpus        one CPU fewer (taskset), so another number of parallel jobs
#   hostname    another host name, in a UTS namespace of its own (as root)
#   umask       002 rather than 022
#   locale      C rather than C.UTF-8
#   timezone    14 hours ahead of UTC rather than UTC
#   home        a HOME of its own
#   filesystem  the folder on another kind of file system: tmpfs against the disk, or the
#               disk against tmpfs (a tmpfs of its own as root, /dev/shm otherwise)
#   tarball     built from the first one's source tarball rather than from a clone
#
#   build_twice ROOT OUT [VARIATION...]
#     builds OUT/dist-1 and OUT/dist-2, varying only the variations named (all when none
#     is), and prints what each build had; a variation that the machine cannot give (no
#     FUSE, one CPU, not root) is said and left out
#   compare_builds OUT
#     compares every file of OUT/dist-1 with the one of the same name in OUT/dist-2 and
#     prints "same: SHA256  NAME" or what differs, with diffoscope's report; status 1 when
#     one differs or is missing
reproducible_variations=(clock path order cpus hostname umask locale timezone home filesystem
                         tarball)

# The kind of file system that holds PATH (ext2/ext3, tmpfs, ...).
file_system_of() {
  stat -f -c %T "$1"
}

# Ends what build_twice mounted, innermost first.
reproducible_unmount() {
  local mount
  for mount in "${reproducible_mounts[@]}"; do
    if mountpoint -q "$mount" 2>/dev/null; then
      fusermount -u "$mount" 2>/dev/null || umount "$mount" 2>/dev/null || umount -l "$mount"
    fi
  done
  reproducible_mounts=()
  rm -rf "${reproducible_shm:-}"
  reproducible_shm=''
  return 0
}
reproducible_mounts=()
reproducible_shm=''

build_twice() {
  local root=$1 out=$2 variation
  shift 2
  local -A vary=()
  for variation in "${@:-${reproducible_variations[@]}}"; do
    [[ " ${reproducible_variations[*]} " == *" $variation "* ]] ||
      { echo "build_twice: no variation $variation" >&2; return 2; }
    vary[$variation]=1
  done
  reproducible_unmount
  rm -rf "$out"
  mkdir -p "$out/first" "$out/home-2"
  # Each build takes its time from the commit (the second from the tarball), never from here.
  unset SOURCE_DATE_EPOCH
  echo "First build, from a clone of the commit, in $out/first ($(file_system_of "$out/first"))"
  (umask 022 && TMPDIR=$out/first TZ=UTC LC_ALL=C.UTF-8 bash "$root/scripts/release.sh" \
     --out "$out/dist-1") || return 1
  local tarballs=("$out"/dist-1/*.tar.gz)
  [ -f "${tarballs[0]}" ] || { echo "build_twice: no source tarball in $out/dist-1" >&2; return 1; }

  # The second build's folder: the first's path, or another; on its own kind of file system
  # or the first's; seen through disorderfs or as it is. The folder that holds the files is
  # the folder itself without disorderfs, the one disorderfs shows it from otherwise.
  local folder=$out/first files
  [ -z "${vary[path]:-}" ] || folder="$out/second build/a folder with spaces"
  mkdir -p "$folder"
  files=$folder
  [ -z "${vary[order]:-}" ] || { files=$out/second-files; mkdir -p "$files"; }
  local said=()
  if [ -n "${vary[filesystem]:-}" ]; then
    local first_kind elsewhere=''
    first_kind=$(file_system_of "$out/first")
    # Without a mount of its own: the machine's tmpfs when the first was built on the disk
    # (not root), the disk when it was built on tmpfs.
    if [ "$first_kind" != tmpfs ] && [ "$(file_system_of /dev/shm 2>/dev/null)" = tmpfs ]; then
      elsewhere=/dev/shm
    elif [ "$first_kind" = tmpfs ] && [ "$(file_system_of /var/tmp)" != tmpfs ]; then
      elsewhere=/var/tmp
    fi
    if [ "$first_kind" != tmpfs ] && [ "$(id -u)" -eq 0 ] &&
        mount -t tmpfs -o mode=0755 lumadel-second-build "$files" 2>/dev/null; then
      reproducible_mounts=("$files" "${reproducible_mounts[@]}")
    elif [ -n "$elsewhere" ] &&
        reproducible_shm=$(mktemp -d "$elsewhere/lumadel-second-build-XXXXXX"); then
      # Seen at the files' path through a link: the folder's own when the order is not
      # varied, the one disorderfs shows it from otherwise.
      rmdir "$files" && ln -s "$reproducible_shm" "$files"
    else
      said+=("the file system (no other kind to build on here)")
      vary[filesystem]=''
    fi
  fi
  if [ -n "${vary[order]:-}" ]; then
    if disorderfs --multi-user=yes --reverse-dirents=yes "$files" "$folder" >/dev/null 2>&1
    then
      reproducible_mounts=("$folder" "${reproducible_mounts[@]}")
    else
      said+=("the file order (no FUSE here)")
      vary[order]=''
      rmdir "$folder" 2>/dev/null || rm -f "$folder"
      ln -s "$files" "$folder"
    fi
  fi

  # The CPUs this may use, one by one (from ranges such as 0-3,8), less the last one.
  local allowed=() ranges range cpu cpu_list
  IFS=, read -ra ranges < <(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
  for range in "${ranges[@]}"; do
    for ((cpu = ${range%-*}; cpu <= ${range#*-}; cpu++)); do allowed+=("$cpu"); done
  done
  cpu_list=$(IFS=,; echo "${allowed[*]}")
  if [ -n "${vary[cpus]:-}" ]; then
    if [ ${#allowed[@]} -gt 1 ]; then
      cpu_list=$(IFS=,; echo "${allowed[*]:0:$((${#allowed[@]} - 1))}")
    else
      said+=("the CPUs (only one here)")
      vary[cpus]=''
    fi
  fi
  if [ -n "${vary[hostname]:-}" ] && { [ "$(id -u)" -ne 0 ] || ! unshare --uts true 2>/dev/null; }
  then
    said+=("the host name (not root)")
    vary[hostname]=''
  fi

  local second_build=(env TMPDIR="$folder") umask=022 varied=()
  for variation in "${reproducible_variations[@]}"; do
    [ -z "${vary[$variation]:-}" ] || varied+=("$variation")
  done
  if [ -n "${vary[home]:-}" ]; then second_build+=(HOME="$out/home-2"); fi
  if [ -n "${vary[timezone]:-}" ]; then
    # A POSIX time zone needs no tzdata: 14 hours ahead of UTC.
    second_build+=(TZ=AHEAD-14)
  else
    second_build+=(TZ=UTC)
  fi
  if [ -n "${vary[locale]:-}" ]; then
    second_build+=(LC_ALL=C)
  else
    second_build+=(LC_ALL=C.UTF-8)
  fi
  [ -z "${vary[umask]:-}" ] || umask=002
  second_build+=(taskset -c "$cpu_list")
  [ -z "${vary[clock]:-}" ] || second_build+=(faketime -f +400d)
  second_build+=(bash "$root/scripts/release.sh")
  if [ -n "${vary[tarball]:-}" ]; then second_build+=(--from "${tarballs[0]}"); fi
  second_build+=(--out "$out/dist-2")
  echo "Second build in $folder ($(file_system_of "$files")), varied: ${varied[*]:-nothing}"
  [ ${#said[@]} -eq 0 ] || printf 'Not varied here: %s\n' "${said[@]}"
  local status=0
  if [ -n "${vary[hostname]:-}" ]; then
    (umask "$umask" && unshare --uts sh -c 'hostname lumadel-second-build && exec "$@"' - \
      "${second_build[@]}") || status=1
  else
    (umask "$umask" && "${second_build[@]}") || status=1
  fi
  reproducible_unmount
  return "$status"
}

compare_builds() {
  local out=$1 name status=0 names
  names=$( (cd "$out/dist-1" && ls; cd "$out/dist-2" && ls) | LC_ALL=C sort -u)
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    compare_files "$out/dist-1/$name" "$out/dist-2/$name" "$name" || status=1
  done <<< "$names"
  return "$status"
}

# compare_files FIRST SECOND NAME
compare_files() {
  local first=$1 second=$2 name=$3 a b
  if [ ! -f "$first" ] || [ ! -f "$second" ]; then
    echo "FAIL: $name was not built twice"
    return 1
  fi
  a=$(sha256sum < "$first" | cut -d ' ' -f 1)
  b=$(sha256sum < "$second" | cut -d ' ' -f 1)
  if [ "$a" = "$b" ]; then
    echo "same: $a  $name"
    return 0
  fi
  echo "FAIL: $name differs: $a against $b; diffoscope:"
  if ! command -v diffoscope >/dev/null && declare -F install_missing >/dev/null; then
    install_missing diffoscope
  fi
  if command -v diffoscope >/dev/null; then
    diffoscope --max-text-report-size 262144 "$first" "$second" || true
  else
    echo "(diffoscope is not installed)"
  fi
  return 1
}
