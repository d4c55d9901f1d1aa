#!/usr/bin/env bash
# Installs what is missing, builds Lumadel and its tests in build/ and runs every test.
# The tests that need a display start their own Xvfb. LUMADEL_TEST_EXCLUDE, a ctest regular
# expression, leaves out the tests it names: those that cannot work on a platform
# (test-on-debian.sh sets it under emulation, and says why).
#   test.sh               (no arguments; LUMADEL_TEST_EXCLUDE in the environment)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
[ $# -eq 0 ] ||
  { echo "usage: test.sh (no arguments; LUMADEL_TEST_EXCLUDE=REGEX leaves tests out)" >&2; exit 2; }

install_missing "${build_packages[@]}" "${test_packages[@]}"
# On Debian 13 the shader check's tests run the GPUs' drivers under drm-shim.
source scripts/lib/apt-sources.sh
if [ "$(running_release)" = trixie ]; then
  install_missing "${drm_shim_packages[@]}"
fi
cmake -S . -B build -DLUMADEL_BUILD_TESTS=ON -DLUMADEL_WERROR="${LUMADEL_WERROR:-OFF}"
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure --no-tests=error -j "$(nproc)" \
  ${LUMADEL_TEST_EXCLUDE:+--exclude-regex "$LUMADEL_TEST_EXCLUDE"}
# As root, the display tests once more with no time zone, where Weston takes a display
# number whose abstract socket another server holds instead of skipping it, so that the
# servers' own check is what keeps the tests on their own servers. Where that run cannot be
# made (a chroot whose root is no mount point), the script says why and the suite's verdict
# stands.
if [ "$(id -u)" -eq 0 ]; then
  status=0
  bash scripts/support/without-time-zone.sh ctest --test-dir build --output-on-failure \
    --no-tests=error -j "$(nproc)" -L displays \
    ${LUMADEL_TEST_EXCLUDE:+--exclude-regex "$LUMADEL_TEST_EXCLUDE"} || status=$?
  if [ "$status" -eq 77 ]; then
    echo "test.sh: the display tests without a time zone did not run (said above)"
  elif [ "$status" -ne 0 ]; then
    exit "$status"
  fi
fi
