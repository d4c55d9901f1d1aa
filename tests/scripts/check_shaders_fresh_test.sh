#!/usr/bin/env bash
# The shader check as a new user runs it from the README on a fresh Debian 13 that has
# neither mesa-drm-shim nor mount, nor sudo: as a user without root it prints the one
# command that installs what the check and its Intel shim need (each package once, on lines
# of up to 100 columns, through sudo only where sudo is installed) and changes nothing; as
# root the check installs that itself, nothing that the command leaves out, uses the
# machine's own drivers and checks the shipped pair clean, as tools/gpu/expected.tsv
# says (judged by tests/gpu/check_shaders_test.py). Then root runs the command as printed,
# and the user's next check, in a copy of the tree of the user's own, passes the same way.
# Run in CI's Debian 13 system before test.sh installs the drivers' stand-in
# (scripts/test-on-debian.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib/apt-sources.sh"
source "$root/scripts/lib/packages.sh"
source "$root/tests/scripts/lib/expect.sh"

if [ "$(id -u)" -ne 0 ] || [ "$(running_release)" != trixie ]; then
  echo "FAIL needs root on Debian 13"
  exit 1
fi
# A system that has them already proves nothing.
if [ "$(missing_packages mesa-drm-shim mount)" != "mesa-drm-shim mount" ]; then
  echo "FAIL not a fresh Debian 13: mesa-drm-shim or mount is installed"
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
as_user() {
  setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$work" "$@"
}
# The user's runs, in a copy of the tree of the user's own, where its builds go: the clone
# may lie where the user cannot read (a home folder of mode 700, say).
mkdir "$work/tree"
tar -C "$root" --exclude=./.git --exclude='./build*' -cf - . | tar -C "$work/tree" -xf -
chown -R nobody:nogroup "$work/tree"

status=0
(cd "$work/tree" && as_user bash scripts/check-shaders.sh) > "$work/as-user" 2>&1 || status=$?
cat "$work/as-user"
expect_equal "as a user, the check ends with status 3" "$status" 3
expect_equal "lines over 100 columns" "$(awk 'length($0) > 100' "$work/as-user")" ""
# The command: from its first line, which starts with apt-get (sudo's where installed), to
# the first that ends in no backslash.
prefix=
! command -v sudo >/dev/null || prefix="sudo "
start="  ${prefix}apt-get update && ${prefix}apt-get install --no-install-recommends "
awk -v start="$start" 'index($0, start) == 1 { on = 1 } on { print } on && !/\\$/ { exit }' \
  "$work/as-user" > "$work/command"
printed=$(sed 's/\\$//' "$work/command" | tr -s ' ' '\n' |
          awk 'seen { print } $0 == "--no-install-recommends" { seen = 1 }')
expect_equal "the command installs mesa-drm-shim" "$(grep -c -x mesa-drm-shim <<< "$printed")" 1
expect_equal "packages named twice" "$(sort <<< "$printed" | uniq -d)" ""
if [ -z "$prefix" ]; then
  expect_equal "says that the command needs root" \
    "$(grep -c "sudo is not installed here). As root, run$" "$work/as-user")" 1
fi
expect_equal "the check as root" "$(grep -c "as root: ${prefix}bash scripts/check-shaders.sh$" \
  "$work/as-user")" 1
expect_equal "installed by the check as a user" "$(missing_packages mesa-drm-shim)" mesa-drm-shim

# The report's judge, which finds the GPU layer as every Python test does.
judge=(env PYTHONPATH="$root/tools/gpu" python3 "$root/tests/gpu/check_shaders_test.py")
status=0
(cd "$root" && bash scripts/check-shaders.sh) > "$work/report" 2> >(tee "$work/installed" >&2) ||
  status=$?
"${judge[@]}" --report "$work/report" "$status" data
# Root's apt fetched Mesa's source for the Intel shim as its download user, in apt's sandbox.
expect_equal "apt's downloads outside its sandbox" \
  "$(grep -h "unsandboxed" "$work/report" "$work/installed" || true)" ""
# What the check as root installed, by install_missing's word, the user's command names.
expect_equal "installed as root but not in the user's command" \
  "$(sed -n 's/^Installing: //p' "$work/installed" | tr ' ' '\n' | sort -u |
     comm -23 - <(sort -u <<< "$printed"))" ""

# Root runs the command as printed; then the user's next check needs nothing more.
bash "$work/command" < <(yes)
status=0
(cd "$work/tree" && as_user bash scripts/check-shaders.sh) > "$work/user-report" || status=$?
"${judge[@]}" --report "$work/user-report" "$status" data
expect_all_passed
