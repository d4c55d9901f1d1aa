#!/usr/bin/env bash
# Builds the release of the commit checked out twice with scripts/release.sh and checks that
# every file handed out (the Debian package, the Windows zip, the source tarball, SHA256SUMS)
# and the lumadel.exe in the zip are bit-identical in both. The first is built from a clone
# of the commit; the second from the first one's source tarball, without git, and with all
# that a build may wrongly depend on made different, as Debian's reprotest varies it: the
# day, the build path, file-system order, the CPUs, the host name, umask, locale, time zone,
# HOME and the kind of file system (scripts/lib/reproducible.sh says how each is varied).
# Where a file differs, diffoscope prints how. Checks the release besides: its files are all
# there, named with the version, and SHA256SUMS holds for them. Both releases stay in
# build-reproducible/ for a look.
#   test-reproducible.sh [VARIATION...]
#     with variations named (clock path order cpus hostname umask locale timezone home
#     filesystem tarball), the second build varies only those: to find which one a
#     difference comes from
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/lib/packages.sh
source scripts/lib/reproducible.sh
install_missing "${reproducible_packages[@]}"

out=$root/build-reproducible
trap reproducible_unmount EXIT
build_twice "$root" "$out" "$@"

version=$(sed -n 's/^project(Lumadel VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
tarball=lumadel-$version.tar.gz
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

# The program in each zip, then every file of the two releases.
for n in 1 2; do
  mkdir -p "$out/zip-$n"
  (cd "$out/zip-$n" && cmake -E tar xf "$out/dist-$n/$zip")
done
exe=lumadel-$version-windows-x86_64/lumadel.exe
compare_files "$out/zip-1/$exe" "$out/zip-2/$exe" "$exe" || status=1
compare_builds "$out" || status=1
[ $status -eq 0 ] && echo "The two builds are bit-identical."
exit $status
