#!/usr/bin/env bash
# The project's one convention for the run bit: a shell script or Python file that starts
# with "#!" is run, and has the run bit; one without (a library that is sourced or
# imported) has none. Build folders are left out.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/scripts/lib/expect.sh"

wrong=$(cd "$root" && find . \( -name 'build*' -o -name .git \) -prune -o -type f \
          \( -name '*.sh' -o -name '*.py' -o -path ./.ci/run \) -print | sort |
        while read -r file; do
          shebang=no
          [ "$(head -c 2 "$file")" != '#!' ] || shebang=yes
          runs=no
          [ ! -x "$file" ] || runs=yes
          [ "$shebang" = "$runs" ] || echo "$file: starts with #! $shebang, run bit $runs"
        done)
expect_equal "each file with #! has the run bit, and only those" "$wrong" ""
expect_all_passed
