#!/usr/bin/env bash
# What each GPU's driver makes of the frame's shaders: for every GPU case (the GPU layer's,
# tools/gpu/) of this machine's architecture, the instructions and registers of the toon
# program's vertex and fragment shaders beside those of the shaders that the driver
# generates for the lit fixed-function reference, as the driver itself reports them through
# GL_KHR_debug, printed as a Markdown table. The drivers
# run under Mesa's drm-shim in a Debian 13 (trixie) system, where
# scripts/support/gpu-bench-report.sh makes the report; anywhere else that runs in a fresh
# one made by scripts/test-on-debian.sh, and the report is also left in
# build-trixie/gpu-shaders.md (build-trixie-ARCH/ for another architecture).
#   bench-gpu.sh [--arch ARCH] [CASES]
#     --arch ARCH  the cases of Debian's architecture ARCH (arm64, say), in a fresh system
#                  of it under qemu-user
#     CASES        a table of GPU cases in the form of tools/gpu/cases.tsv (default
#                  that one)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/apt-sources.sh

usage() {
  echo "usage: bench-gpu.sh [--arch ARCH] [CASES]" >&2
  exit 2
}
wanted_arch=
if [ "${1:-}" = --arch ]; then
  [ $# -ge 2 ] || { echo "bench-gpu.sh: --arch needs an architecture" >&2; usage; }
  wanted_arch=$2
  shift 2
fi
case "${1:-}" in
  -*) echo "bench-gpu.sh: unknown option $1" >&2; usage ;;
esac
[ $# -le 1 ] || usage
cases=${1:-tools/gpu/cases.tsv}

report=(bash scripts/support/gpu-bench-report.sh "$cases")
if [ -n "$wanted_arch" ] && [ "$wanted_arch" != "$(dpkg --print-architecture)" ]; then
  exec bash scripts/test-on-debian.sh trixie --arch "$wanted_arch" "${report[@]}"
fi
if [ "$(running_release)" != trixie ]; then
  exec bash scripts/test-on-debian.sh trixie "${report[@]}"
fi
exec "${report[@]}"
