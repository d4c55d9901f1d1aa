#!/usr/bin/env bash
# scripts/lib/gpu-system.sh sourced as it is, with nothing set beforehand, from a folder
# other than the source's and in a shell that stops at an unset variable: each function
# takes what it needs as arguments or finds it itself. The Intel shim's question against
# the GPU layer's own answer, the kept systems' place (docs/shader-check.md) and what a user
# is told to run as root.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/scripts/lib/expect.sh
library=$PWD/scripts/lib/gpu-system.sh

# run COMMAND: COMMAND's status and output (stdout and stderr), after the library is
# sourced in a clean environment in /.
run() {
  local status=0 output
  output=$(cd / && env -i PATH="$PATH" bash -euo pipefail -c 'source "$1"; eval "$2"' - \
             "$library" "$1" 2>&1) || status=$?
  printf '%s\n%s\n' "$status" "$output"
}

for arch in amd64 arm64; do
  shim=$(python3 tools/gpu/gpu.py cases --arch "$arch" --intel-shim)
  expected=1
  [ -z "$shim" ] || expected=0
  expect_equal "needs_intel_shim $arch: as the GPU layer lists its cases" \
    "$(run "needs_intel_shim $arch")" "$expected"
done

# command, then the lines expected of it (status first), a | between lines
while IFS='~' read -r command expected; do
  expect_equal "$command" "$(run "$command")" "$(tr '|' '\n' <<< "$expected")"
done <<'CASES'
gpu_system arm64~0|/var/cache/lumadel/shader-check/debian-trixie-arm64
gpu_system amd64~0|/var/cache/lumadel/shader-check/debian-trixie-amd64
echo "$gpu_release $gpu_kept"~0|trixie /var/cache/lumadel-shader-check
CASES

# A user is told the one command that installs the packages (with sudo where it is
# installed, packages.sh's install_command), and the script's own command as root.
told=$(run 'gpu_needs_root a-script.sh "pkg-one pkg-two" "bash scripts/a-script.sh --x"')
expect_equal "gpu_needs_root: status 3" "$(head -n 1 <<< "$told")" 3
expect_equal "gpu_needs_root: names the script" \
  "$(sed -n 2p <<< "$told" | grep -c '^a-script.sh: needs Debian packages' || true)" 1
install='^  (sudo )?apt-get update && (sudo )?apt-get install --no-install-recommends'
expect_equal "gpu_needs_root: the command that installs both" \
  "$(grep -c -E "$install pkg-one pkg-two\$" <<< "$told" || true)" 1
expect_equal "gpu_needs_root: the command as root last" "$(tail -n 1 <<< "$told")" \
  "or run it as root: bash scripts/a-script.sh --x"
expect_all_passed
