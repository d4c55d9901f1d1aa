#!/usr/bin/env bash
# Every script on a command line that is wrong: it ends with exit status 2 and its usage
# line ("usage: NAME ...") on stderr, and prints nothing on stdout, before it installs,
# builds or runs anything (none of these command lines gets that far, so a script that
# took one would print or install). check-shaders.sh's own cases say why as well
# (check_shaders_usage_test.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/scripts/lib/expect.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/no-build" "$work/whole"
: > "$work/whole/toon-vert.txt"
: > "$work/whole/toon-frag.txt"

# script (under scripts/), then its command line; WORK stands for the test's folder
while read -r script args; do
  [ -n "$script" ] || continue
  read -ra argv <<< "${args//WORK/$work}"
  status=0
  bash "scripts/$script" "${argv[@]}" > "$work/stdout" 2> "$work/stderr" || status=$?
  name="$script ${args//WORK/FOLDER}"
  expect_equal "$name: exit status" "$status" 2
  expect_equal "$name: gives its usage" \
    "$(grep -c -E "^usage: ${script##*/} " "$work/stderr" || true)" 1
  expect_equal "$name: prints nothing on stdout" "$(cat "$work/stdout")" ""
done <<'CASES'
bench.sh everything
bench-gpu.sh --bogus
bench-gpu.sh --arch
bench-gpu.sh one.tsv two.tsv
build-deb.sh --bogus
build-deb.sh --arch
build-deb.sh --release
build-deb.sh extra
build-deb.sh --arch arm64 --bogus
build-windows.sh --bogus
check-shaders.sh --arch
release.sh --bogus
release.sh --out
pipeline-picture.sh --bogus
pipeline-picture.sh WORK/a.svg WORK/b.svg
run.sh extra
screenshot.sh WORK/out.png soon
screenshot.sh a b c d
screenshot.sh --bogus
screenshot.sh --compare
screenshot.sh --compare WORK/no-build
screenshot.sh --compare WORK/whole WORK/out.png soon
screenshot.sh --compare WORK/whole a b c d
show-gpu-code.sh --bogus
show-gpu-code.sh --arch
show-gpu-code.sh --compare
test.sh extra
test-gpu-drivers.sh --bogus
test-gpu-drivers.sh --arch
test-gpu-drivers.sh --built
test-gpu-drivers.sh --cross-build
test-gpu-drivers.sh --arch arm64 extra
test-on-debian.sh
test-on-debian.sh --user
test-on-debian.sh trixie --arch
test-on-debian.sh trixie --in
test-on-debian.sh trixie --bogus
test-package.sh one.deb
test-package.sh --arch
test-package.sh --arch arm64 --bogus
test-sanitizers.sh extra
test-windows.sh extra
trace-frame.sh --bogus
trace-frame.sh --trace
trace-frame.sh WORK/whole WORK/whole
support/build-gpu-suite.sh
support/build-gpu-suite.sh WORK/build amd64 extra
support/build-intel-shim.sh extra
support/gpu-bench-report.sh
support/gpu-code-report.sh amd64
support/gpu-code-report.sh amd64 WORK/whole --bogus
support/gpu-code-report.sh amd64 WORK/whole --compare
support/run-gpu-suite.sh
support/run-gpu-suite.sh WORK/no-build
support/shader-check-records.sh
support/shader-check-records.sh amd64
support/shader-check-records.sh amd64 WORK/none
support/wine.sh
support/wine.sh --bogus
support/wine.sh --end-prefix
support/wine.sh --stop extra
support/with-decoy-displays.sh
support/without-time-zone.sh
CASES
expect_all_passed
