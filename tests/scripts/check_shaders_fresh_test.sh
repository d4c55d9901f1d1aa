#!/usr/bin/env bash
# The shader check as a new user runs it from the README on a fresh Debian 13 that has
# neither mesa-drm-shim nor mount: as a user without root it says which command installs
# what it needs, and changes nothing; as root it installs that itself, uses the machine's
# own drivers and checks the shipped pair clean, as tests/shader-pairs/expected.tsv says
# (judged by tests/gpu/check_shaders_test.py). Run in CI's Debian 13 system before test.sh
# installs the drivers' stand-in (scripts/test-on-debian.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib/apt-sources.sh"
source "$root/scripts/lib/packages.sh"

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
# The user's run from a copy of the source that any user can read, wherever the clone is
# (a home folder of mode 700, say).
mkdir -p "$work/tree"
tar -C "$root" --exclude=./.git --exclude='./build*' -cf - . | tar -C "$work/tree" -xf -
chmod -R a+rX "$work/tree"
status=0
(cd "$work/tree" && setpriv --reuid=nobody --regid=nogroup --clear-groups \
   env HOME="$work" bash scripts/check-shaders.sh) > "$work/as-user" 2>&1 || status=$?
cat "$work/as-user"
if [ "$status" -ne 3 ] || ! grep -q "^  sudo apt-get install .*mesa-drm-shim" "$work/as-user" ||
   ! grep -q "as root: sudo bash scripts/check-shaders.sh$" "$work/as-user"; then
  echo "FAIL as a user, exit status $status and no command that installs what the check needs"
  exit 1
fi
if [ "$(missing_packages mesa-drm-shim)" != mesa-drm-shim ]; then
  echo "FAIL the check as a user installed mesa-drm-shim"
  exit 1
fi
status=0
(cd "$root" && bash scripts/check-shaders.sh) > "$work/report" || status=$?
python3 "$root/tests/gpu/check_shaders_test.py" --report "$work/report" "$status" data
