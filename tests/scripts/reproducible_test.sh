#!/usr/bin/env bash
# The reproducibility check (scripts/lib/reproducible.sh) on a fixture project whose
# release.sh takes a second to build: a release whose one file depends on nothing passes,
# and for each variation a release that depends on just what that variation changes fails
# when the check varies that alone. So a variation taken out of the check, or one that
# stops changing what it names, fails its case here. The host name is varied only as root
# (in a namespace of its own), the file order only with FUSE, the file system only with a
# tmpfs, the CPUs only with two: where the machine lacks one, its case is skipped and says
# so.
set -euo pipefail
# shellcheck source=SCRIPTDIR/../../scripts/lib/reproducible.sh
source "$(dirname "$0")/../../scripts/lib/reproducible.sh"
source "$(dirname "$0")/lib/expect.sh"
work=$(mktemp -d)
trap 'reproducible_unmount; rm -rf "$work"' EXIT

# The fixture: release.sh [--from TARBALL] --out DIR writes a source tarball of the commit
# (or copies TARBALL) and made.txt, what its build wrote, from a clone of the commit (or the
# unpacked tarball) built in a folder of TMPDIR that is always named the same.
project=$work/project
mkdir -p "$project/scripts"
cat > "$project/scripts/release.sh" <<'FIXTURE'
#!/usr/bin/env bash
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
from='' out=''
while [ $# -gt 0 ]; do
  case "$1" in
    --from) from=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) exit 2 ;;
  esac
done
work=$TMPDIR/fixture-build
rm -rf "$work"
mkdir -p "$work" "$out"
if [ -n "$from" ]; then
  tar -C "$work" -xzf "$from"
  cp "$from" "$out/fixture.tar.gz"
else
  git clone -q "$root" "$work/fixture"
  git -C "$root" archive --format=tar.gz --prefix=fixture/ -o "$out/fixture.tar.gz" HEAD
fi
cd "$work/fixture"
mkdir entries
for name in a b c d e f g h; do : > "entries/$name"; done
# What the build depends on: nothing, or the one thing that FIXTURE_FAULT names.
case "${FIXTURE_FAULT:-none}" in
  none) echo "the same everywhere" ;;
  clock) date -u +%Y ;;
  path) echo "$work" ;;
  order) ls -f entries | tr '\n' ' ' ;;
  cpus) nproc ;;
  hostname) hostname ;;
  umask) umask ;;
  locale) locale charmap ;;
  timezone) date +%z ;;
  home) echo "$HOME" ;;
  filesystem) stat -c %s entries ;;
  tarball) if [ -e .git ]; then git rev-parse HEAD; else echo "no git"; fi ;;
esac > "$out/made.txt"
rm -rf "$work"
FIXTURE
git -C "$project" init -q
git -C "$project" add -A
git -C "$project" -c user.name=t -c user.email=t@t.invalid commit -q -m fixture

# check_with FAULT VARIATION...: the check's verdict on the fixture with FAULT planted:
# passes, fails (a file differs) or build failed.
check_with() {
  local fault=$1
  shift
  if ! FIXTURE_FAULT=$fault build_twice "$project" "$work/out" "$@" > "$work/log" 2>&1; then
    echo "build failed"
  elif compare_builds "$work/out" >> "$work/log" 2>&1; then
    echo passes
  else
    echo fails
  fi
}

# skipped VARIATION: why the machine cannot give that variation, found out here on its own,
# or nothing.
skipped() {
  local probe=$work/probe
  mkdir -p "$probe/a" "$probe/b"
  case "$1" in
    hostname) { [ "$(id -u)" -eq 0 ] && unshare --uts true 2>/dev/null; } || echo "not root" ;;
    cpus) [ "$(nproc)" -gt 1 ] || echo "one CPU" ;;
    order)
      if disorderfs --reverse-dirents=yes "$probe/a" "$probe/b" >/dev/null 2>&1; then
        fusermount -u "$probe/b"
      else
        echo "no FUSE"
      fi ;;
    filesystem)
      if [ "$(id -u)" -eq 0 ] && mount -t tmpfs probe "$probe/a" 2>/dev/null; then
        umount "$probe/a"
      elif [ "$(stat -f -c %T /dev/shm 2>/dev/null)" != tmpfs ]; then
        echo "no tmpfs"
      fi ;;
  esac
  rm -rf "$probe"
}

expect_equal "a release that depends on nothing, every variation" "$(check_with none)" passes
for variation in "${reproducible_variations[@]}"; do
  why=$(skipped "$variation")
  if [ -n "$why" ]; then
    echo "skip $variation: $why"
    continue
  fi
  verdict=$(check_with "$variation" "$variation")
  expect_equal "a release that depends on the $variation, that varied alone" "$verdict" fails
  [ "$verdict" = fails ] || cat "$work/log"
done
expect_all_passed
