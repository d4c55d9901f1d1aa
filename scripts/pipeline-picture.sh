#!/usr/bin/env bash
# Makes the README's pipeline picture from its source with graphviz's dot: docs/pipeline.dot
# into docs/pipeline.svg, or into OUTPUT.svg, a path of the caller's.
#   pipeline-picture.sh [OUTPUT.svg]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
usage() { echo "usage: pipeline-picture.sh [OUTPUT.svg]" >&2; exit 2; }
[ $# -le 1 ] || usage
case "${1:-}" in -*) usage ;; esac
output=docs/pipeline.svg
[ $# -eq 0 ] || output=$(cd "$OLDPWD" && realpath -m -- "$1")
install_missing graphviz
dot -Tsvg docs/pipeline.dot -o "$output"
echo "$output"
