#!/usr/bin/env bash
# Builds the release of the commit checked out twice with scripts/release.sh, one build after
# the other in two folders of different depths, the second with another umask, time zone and
# locale, and checks that every file handed out (the Debian package, the Windows zip, the
# source tarball, SHA256SUMS) and the lumadel.exe in the zip are bit-identical in both. Where
# one differs, diffoscope prints how. Checks the release besides: its files are all there,
# named with the version, and SHA256SUMS holds for them. Both releases stay in
# build-reproducible/ for a look.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/packages.sh

out=$root/build-reproducible
rm -rf "$out"
mkdir -p "$out/first" "$out/second/one/folder/deeper"
# Each build takes its time from the commit, never from here.
unset SOURCE_DATE_EPOCH
echo "First build"
(umask 022 && TMPDIR=$out/first TZ=UTC LC_ALL=C.UTF-8 bash scripts/release.sh --out "$out/dist-1")
echo "Second build"
# A POSIX time zone needs no tzdata: 14 hours ahead of UTC.
(umask 002 && TMPDIR=$out/second/one/folder/deeper TZ=AHEAD-14 LC_ALL=C \
  bash scripts/release.sh --out "$out/dist-2")

version=$(sed -n 's/^project(Lumadel VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
deb=lumadel_${version}_$(dpkg --print-architecture).deb
zip=lumadel-$version-windows-x86_64.zip
tarball=lumadel-$version.tar.gz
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
