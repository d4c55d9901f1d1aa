#!/usr/bin/env bash
# Inside a fresh Debian system, which holds only what mmdebstrap's apt variant gives: builds
# the source package in /in/lumadel as a packager does, with build-essential and what
# apt-get build-dep ./ installs and nothing else, by dpkg-buildpackage -us -uc; then has the
# release's lintian judge the build's .changes (the source package and the binary ones);
# then runs the package's autopkgtest tests (debian/tests/control) on PACKAGE.deb, the
# package under test, in a null testbed here. Leaves what it saw in /out for the package
# test to judge: build.log, built.txt (the files that the build made), lintian.txt (every
# tag shown, then its status), autopkgtest.log and autopkgtest-summary.txt, and
# status.txt (each step's status).
#   build_in_system.sh PACKAGE.deb
set -euo pipefail
deb=$1
out=/out
export DEBIAN_FRONTEND=noninteractive
install() {
  apt-get -o DPkg::Lock::Timeout=3600 install -y -q --no-install-recommends "$@" >/dev/null
}

apt-get update -q >/dev/null
install build-essential
cd /in/lumadel
apt-get -o DPkg::Lock::Timeout=3600 build-dep -y -q ./ >/dev/null
status=0
dpkg-buildpackage -us -uc > "$out/build.log" 2>&1 || status=$?
echo "build $status" > "$out/status.txt"
(cd /in && ls lumadel_* lumadel-dbgsym_* 2>/dev/null) > "$out/built.txt" || true

# The release's lintian, down to its pedantic tags, on all that the build made.
install lintian
status=0
lintian --pedantic --display-info --info --fail-on error,warning,info,pedantic \
  /in/lumadel_*.changes > "$out/lintian.txt" 2>/dev/null || status=$?
echo "status $status" >> "$out/lintian.txt"

# autopkgtest installs the package given and each test's Depends, and runs the tests from
# this source tree; none of them is built from it again (-B).
install autopkgtest
status=0
autopkgtest -B --summary-file="$out/autopkgtest-summary.txt" "$deb" /in/lumadel/ -- null \
  > "$out/autopkgtest.log" 2>&1 || status=$?
echo "autopkgtest $status" >> "$out/status.txt"
