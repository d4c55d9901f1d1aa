#!/usr/bin/env bash
# Builds the program and its tests with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-sanitize/ and runs the tests there; any report fails the run. Leaks are left to the
# memcheck test, since the GL driver keeps its own allocations until exit.
#   test-sanitizers.sh    (no arguments)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
[ $# -eq 0 ] || { echo "usage: test-sanitizers.sh (no arguments)" >&2; exit 2; }

install_missing "${build_packages[@]}" "${test_packages[@]}"
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build-sanitize -DLUMADEL_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Debug \
  -DLUMADEL_WERROR="${LUMADEL_WERROR:-OFF}" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build build-sanitize -j "$(nproc)"

# Reports go to files as well as to the failing test, so none can pass unseen.
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
export ASAN_OPTIONS="detect_leaks=0:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
status=0
# apitrace's wrapper library, and drm-shim's, would load ahead of ASan's runtime, which ASan
# refuses, so the traced tests and the shader check's are left to the plain run; so is the
# benchmark program's, whose own malloc, which counts allocations, takes the place of
# ASan's before ASan has started.
ctest --test-dir build-sanitize --output-on-failure --no-tests=error \
  -LE "memcheck|trace|drm-shim|benchmark" -j "$(nproc)" || status=$?
if compgen -G "$reports/*" >/dev/null && cat "$reports"/* | grep -q .; then
  echo "Sanitizer reports:"
  cat "$reports"/*
  status=1
fi
exit $status
