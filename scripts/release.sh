#!/usr/bin/env bash
# Builds every file that is handed out for a release of the commit checked out, from a clean
# clone of it in a folder of its own: the Debian package for the running release, the
# Windows zip and a source tarball made by git archive. They go into dist/ (or DIR), with a
# SHA256SUMS file of the three. Uncommitted changes are left out: the files are the commit's.
# The same commit gives the same files, whenever and wherever this runs.
#   release.sh [--out DIR]
#   release.sh --from TARBALL [--out DIR]
#                     the same release built from its source tarball instead, with no git:
#                     its SHA256SUMS is the release's when the tarball gives the release
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/lib/packages.sh

usage() {
  echo "usage: release.sh [--from TARBALL] [--out DIR]" >&2
  exit 2
}
# Paths given are the caller's: taken from the folder this is started in.
out='' from=''
while [ $# -gt 0 ]; do
  case "$1" in
    --out) [ $# -ge 2 ] || usage; out=$(cd "$OLDPWD" && realpath -m -- "$2"); shift 2 ;;
    --from) [ $# -ge 2 ] || usage; from=$(cd "$OLDPWD" && realpath -- "$2"); shift 2 ;;
    *) usage ;;
  esac
done
out=${out:-$root/dist}

work=$(mktemp -d "${TMPDIR:-/tmp}/lumadel-release-XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ -n "$from" ]; then
  # The tarball's one folder, lumadel-VERSION/.
  folder=$(tar -tzf "$from" | awk -F / 'NR == 1 { print $1 }')
  version=${folder#lumadel-}
  [ -n "$version" ] && [ "$folder" = "lumadel-$version" ] ||
    { echo "release.sh: $from holds no folder lumadel-VERSION/" >&2; exit 1; }
  tar -C "$work" -xzf "$from"
  source=$work/$folder
  what="the release $version from $from"
else
  # A tree without .git has no commit to make a release of; git would take that of a
  # repository around it (a home folder kept in git, say).
  if [ ! -e .git ]; then
    echo "release.sh: $root holds no .git: a release is made of a commit, in a clone;" \
      "from a source tarball, run release.sh --from TARBALL" >&2
    exit 2
  fi
  install_missing git
  commit=$(git rev-parse --verify HEAD)
  if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "release.sh: uncommitted changes are not in the release, which is made of $commit" >&2
  fi
  version=$(git show "$commit:CMakeLists.txt" |
              sed -n 's/^project(Lumadel VERSION \([^ )]*\).*/\1/p')
  [ -n "$version" ] || { echo "release.sh: no version in project() of CMakeLists.txt" >&2; exit 1; }
  source=$work/lumadel
  git clone --quiet --no-hardlinks --no-checkout "$root" "$source"
  git -C "$source" checkout --quiet --detach "$commit"
  what="the release $version of $commit"
fi
# The Windows libraries' upstream tarballs, when a Windows build here has fetched and checked
# them already, are not fetched again; those fetched now are kept for the next release.
if ls build-windows/sources/*.orig.tar.* >/dev/null 2>&1; then
  mkdir -p "$source/build-windows/sources"
  cp build-windows/sources/*.orig.tar.* "$source/build-windows/sources/"
fi

echo "Building $what in $work"
deb=$(cd "$source" && bash scripts/build-deb.sh | tail -n 1)
(cd "$source" && bash scripts/build-windows.sh --no-tests >/dev/null)
if ! ls build-windows/sources/*.orig.tar.* >/dev/null 2>&1; then
  mkdir -p build-windows/sources
  cp "$source"/build-windows/sources/*.orig.tar.* build-windows/sources/
fi

# What an earlier release left in the folder goes, and nothing else there.
mkdir -p "$out"
rm -f "$out"/lumadel_*.deb "$out"/lumadel-*.zip "$out"/lumadel-*.tar.gz "$out/SHA256SUMS"
# The package itself: its -dbgsym package and the source package stay out, the source being
# the tarball below, whose debian/ folder dpkg-buildpackage builds the package from.
zip=$(basename "$source"/build-windows/*.zip)
tarball=lumadel-$version.tar.gz
cp "$deb" "$source/build-windows/$zip" "$out/"
deb=$(basename "$deb")
if [ -n "$from" ]; then
  cp "$from" "$out/$tarball"
else
  git archive --format=tar.gz --prefix="lumadel-$version/" -o "$out/$tarball" "$commit"
fi
(cd "$out" && sha256sum -- "$deb" "$zip" "$tarball" > SHA256SUMS)
echo "In $out:"
cat "$out/SHA256SUMS"
