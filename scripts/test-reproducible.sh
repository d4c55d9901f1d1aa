#!/usr/bin/env bash
# Builds the release of the commit checked out twice with scripts/release.sh and checks that
# every file handed out (the Debian package, the Windows zip, the source tarball, SHA256SUMS)
# and the lumadel.exe in the zip are bit-identical in both. The first is built from a clone
# of the commit; the second from the first one's source tarball, without git, and with all
# that a build may wrongly depend on made different, as Debian's reprotest varies it:
#   the day            faketime puts the clock 400 days ahead (the year, month and day change)
#   the build path     a folder whose path holds spaces, at another depth
#   file-system order  the folder is seen through disorderfs, its entries in reverse order
#   the CPUs           one CPU fewer (taskset), so another number of parallel jobs
#   the host name      another one, in a UTS namespace of its own (as root)
#   umask, locale, time zone, HOME
# Where a file differs, diffoscope prints how. Checks the release besides: its files are all
# there, named with the version, and SHA256SUMS holds for them. Both releases stay in
# build-reproducible/ for a look.
#   test-reproducible.sh  (no arguments)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/lib/packages.sh
install_missing "${reproducible_packages[@]}"

out=$root/build-reproducible
second="$out/second build/a folder with spaces"
seen="$out/second build/seen through disorderfs"
cleanup() {
  mountpoint -q "$seen" 2>/dev/null && { fusermount -u "$seen" 2>/dev/null || umount "$seen"; }
  return 0
}
trap cleanup EXIT
cleanup
rm -rf "$out"
mkdir -p "$out/first" "$second" "$seen" "$out/second build/home"
# Each build takes its time from the commit (the second from the tarball), never from here.
unset SOURCE_DATE_EPOCH
echo "First build, from a clone of the commit"
(umask 022 && TMPDIR=$out/first TZ=UTC LC_ALL=C.UTF-8 bash scripts/release.sh --out "$out/dist-1")

version=$(sed -n 's/^project(Lumadel VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
tarball=lumadel-$version.tar.gz
echo "Second build, from $tarball, 400 days later, varied"
# disorderfs needs FUSE; where the machine has none, the order is the only thing not varied.
order="in reverse order"
if ! disorderfs --multi-user=yes --reverse-dirents=yes "$second" "$seen" >/dev/null 2>&1; then
  order="in the file system's own order (no FUSE here)"
  seen=$second
fi
echo "The second build's folder: $seen, entries $order"
# The CPUs this script may use, one by one (from ranges such as 0-3,8), less the last one.
allowed=()
IFS=, read -ra ranges < <(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
for range in "${ranges[@]}"; do
  for ((cpu = ${range%-*}; cpu <= ${range#*-}; cpu++)); do allowed+=("$cpu"); done
done
fewer=$(( ${#allowed[@]} > 1 ? ${#allowed[@]} - 1 : 1 ))
cpu_list=$(IFS=,; echo "${allowed[*]:0:$fewer}")
echo "The second build's CPUs: $cpu_list (the first had ${#allowed[@]})"
# A POSIX time zone needs no tzdata: 14 hours ahead of UTC.
second_build=(env TMPDIR="$seen" HOME="$out/second build/home" TZ=AHEAD-14 LC_ALL=C
              taskset -c "$cpu_list"
              faketime -f +400d bash scripts/release.sh --from "$out/dist-1/$tarball"
              --out "$out/dist-2")
if [ "$(id -u)" -eq 0 ]; then
  (umask 002 && unshare --uts sh -c 'hostname lumadel-second-build && exec "$@"' - \
    "${second_build[@]}")
else
  (umask 002 && "${second_build[@]}")
fi
cleanup

deb=lumadel_${version}_$(dpkg --print-architecture).deb
zip=lumadel-$version-windows-x86_64.zip
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

# What a release holds.
for dist in "$out/dist-1" "$out/dist-2"; do
  listed=$(cd "$dist" && ls | LC_ALL=C sort | tr '\n' ' ')
  wanted=$(printf '%s\n' "$deb" "$zip" "$tarball" SHA256SUMS | LC_ALL=C sort | tr '\n' ' ')
  [ "$listed" = "$wanted" ] || fail "$dist holds $listed, not $wanted"
  (cd "$dist" && sha256sum --check --quiet SHA256SUMS) || fail "SHA256SUMS does not hold in $dist"
done
[ "$(dpkg-deb --field "$out/dist-1/$deb" Version)" = "$version" ] ||
  fail "$deb is not of version $version"
tar -tzf "$out/dist-1/$tarball" > "$out/tarball-files"
grep -qx "lumadel-$version/CMakeLists.txt" "$out/tarball-files" ||
  fail "$tarball holds no lumadel-$version/CMakeLists.txt"

# The program in each zip.
for n in 1 2; do
  mkdir -p "$out/zip-$n"
  (cd "$out/zip-$n" && cmake -E tar xf "$out/dist-$n/$zip")
done
exe=lumadel-$version-windows-x86_64/lumadel.exe

compare() {
  local first=$1 second=$2 name=$3
  if [ ! -f "$first" ] || [ ! -f "$second" ]; then
    fail "$name was not built twice"
    return
  fi
  local a b
  a=$(sha256sum < "$first" | cut -d ' ' -f 1)
  b=$(sha256sum < "$second" | cut -d ' ' -f 1)
  if [ "$a" = "$b" ]; then
    echo "same: $a  $name"
  else
    fail "$name differs: $a against $b; diffoscope:"
    install_missing diffoscope
    diffoscope --max-text-report-size 262144 "$first" "$second" || true
  fi
}
compare "$out/zip-1/$exe" "$out/zip-2/$exe" "$exe"
for file in "$deb" "$zip" "$tarball" SHA256SUMS; do
  compare "$out/dist-1/$file" "$out/dist-2/$file" "$file"
done
[ $status -eq 0 ] && echo "The two builds are bit-identical."
exit $status
