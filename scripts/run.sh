#!/usr/bin/env bash
# Installs what is missing, builds Lumadel in build/ and runs it from there, where its
# shader files are. Without a display it runs on a virtual one and saves a screenshot.
#   run.sh                (no arguments)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
[ $# -eq 0 ] || { echo "usage: run.sh (no arguments)" >&2; exit 2; }

if [ -z "${DISPLAY:-}" ]; then
  install_missing "${build_packages[@]}" "${headless_packages[@]}"
else
  install_missing "${build_packages[@]}"
fi
cmake -S . -B build
cmake --build build --target lumadel -j "$(nproc)"

if [ -z "${DISPLAY:-}" ]; then
  echo "No display: DISPLAY is not set, so Lumadel runs on a virtual display for a few seconds."
  scripts/screenshot.sh build/lumadel-screenshot.png 5 build
  exit 0
fi
cd build
exec ./lumadel
