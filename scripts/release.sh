#!/usr/bin/env bash
# Builds every file that is handed out for a release of the commit checked out, from a clean
# clone of it in a folder of its own: the Debian package for the running release, the
# Windows zip and a source tarball made by git archive. They go into dist/ (or DIR), with a
# SHA256SUMS file of the three. Uncommitted changes are left out: the files are the commit's.
# The same commit gives the same files, whenever and wherever this runs.
#   release.sh [--out DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/packages.sh

out=$root/dist
if [ "${1:-}" = --out ] && [ $# -eq 2 ]; then
  out=$(realpath -m "$2")
elif [ $# -gt 0 ]; then
  echo "usage: release.sh [--out DIR]" >&2
  exit 2
fi
install_missing git
commit=$(git rev-parse --verify HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "release.sh: uncommitted changes are not in the release, which is made of $commit" >&2
fi
version=$(git show "$commit:CMakeLists.txt" | sed -n 's/^project(Lumadel VERSION \([^ )]*\).*/\1/p')
[ -n "$version" ] || { echo "release.sh: no version in project() of CMakeLists.txt" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lumadel-release-XXXXXX")
trap 'rm -rf "$work"' EXIT
git clone --quiet --no-hardlinks --no-checkout "$root" "$work/lumadel"
git -C "$work/lumadel" checkout --quiet --detach "$commit"
# The Windows libraries' upstream tarballs, when a Windows build here has fetched and checked
# them already, are not fetched again.
if ls build-windows/sources/*.orig.tar.* >/dev/null 2>&1; then
  mkdir -p "$work/lumadel/build-windows/sources"
  cp build-windows/sources/*.orig.tar.* "$work/lumadel/build-windows/sources/"
fi

echo "Building the release $version of $commit in $work"
(cd "$work/lumadel" && bash scripts/build-deb.sh >/dev/null &&
  bash scripts/build-windows.sh --no-tests >/dev/null)

# What an earlier release left in the folder goes, and nothing else there.
mkdir -p "$out"
rm -f "$out"/lumadel_*.deb "$out"/lumadel-*.zip "$out"/lumadel-*.tar.gz "$out/SHA256SUMS"
deb=$(basename "$work"/lumadel/build-deb/*.deb)
zip=$(basename "$work"/lumadel/build-windows/*.zip)
tarball=lumadel-$version.tar.gz
cp "$work/lumadel/build-deb/$deb" "$work/lumadel/build-windows/$zip" "$out/"
git archive --format=tar.gz --prefix="lumadel-$version/" -o "$out/$tarball" "$commit"
(cd "$out" && sha256sum -- "$deb" "$zip" "$tarball" > SHA256SUMS)
echo "In $out:"
cat "$out/SHA256SUMS"
