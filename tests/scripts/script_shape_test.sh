#!/usr/bin/env bash
# How every script begins, in one form: "#!/usr/bin/env bash", a comment header that gives
# its usage lines (each starting with the script's name), "set -euo pipefail", then the cd
# to the source folder ("/.." from scripts/, "/../.." from scripts/support/). A sourced
# library (scripts/lib/) starts "# shellcheck shell=bash" and sets no shell option, changes
# no folder and ends nothing at its top level. And no script runs itself: what it runs in
# a fresh system, or again as another mode, is a script of its own. Build folders are left
# out.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/scripts/lib/expect.sh

# shape FILE DEPTH: what is wrong with how the script FILE begins, a line each.
shape() {
  local file=$1 up=$2 name
  name=$(basename "$file")
  [ "$(sed -n 1p "$file")" = '#!/usr/bin/env bash' ] || echo "$file: no #!/usr/bin/env bash"
  # The header: the comment lines after the first.
  awk 'NR > 1 && !/^#/ { exit } NR > 1' "$file" |
    grep -q -E "^#   (scripts/(support/)?)?${name//./\\.}( |\$)" ||
    echo "$file: no usage line in the header"
  local after
  after=$(awk 'NR > 1 && !/^#/' "$file" | head -n 2)
  local begin="set -euo pipefail
cd \"\$(dirname \"\$0\")/$up\""
  [ "$after" = "$begin" ] ||
    echo "$file: the header is not followed by: ${begin/$'\n'/; }"
}

# runs_itself PATH: the lines on stdin, of the script at PATH, that run it itself: bash or
# exec with its path (bash scripts/NAME, $(bash scripts/NAME ...), bash -c '... bash
# $kept/scripts/NAME ...'), or "$0" as a command. A string that prints such a command for
# the user (an assignment of a quoted string, or a line that starts with a quote) runs
# nothing.
runs_itself() {
  local path=$1
  local by_path="(bash|exec)[[:space:]]+[^[:space:]]*${path//./\\.}([^a-z-]|\$)"
  local by_zero='(^[0-9]+:|[;&|([:space:]])"?\$0"?([[:space:]]|$)'
  grep -n -v -E '^[[:space:]]*#' |
    grep -E "$by_path|$by_zero" |
    grep -v -E '^[0-9]+:[[:space:]]*([A-Za-z_]+\+?=["(]|["'"'"'])' | sed "s|^|$path:|" || true
}

wrong=$(
  for file in scripts/*.sh scripts/support/*.sh; do
    up=..
    [[ $file != scripts/support/* ]] || up=../..
    shape "$file" "$up"
  done
  for file in scripts/lib/*.sh; do
    [ "$(sed -n 1p "$file")" = '# shellcheck shell=bash' ] ||
      echo "$file: does not start # shellcheck shell=bash"
    ! grep -n -E '^(set -|cd |exit)' "$file" | sed "s|^|$file: at its top level: |"
  done)
expect_equal "each script begins in the one form" "$wrong" ""

calls=$(for file in scripts/*.sh scripts/support/*.sh .ci/run; do
          runs_itself "$file" < "$file"
        done)
expect_equal "no script runs itself" "$calls" ""

# The search itself, on lines that run a script itself and lines that only print one.
while IFS='~' read -r line expected; do
  found=$(printf '%s\n' "$line" | runs_itself scripts/sample.sh | wc -l)
  expect_equal "runs itself: $line" "$found" "$expected"
done <<'LINES'
bash scripts/sample.sh --inner~1
  exec bash scripts/sample.sh "$@"~1
suite=$(bash scripts/sample.sh --cross-build arm64 | tail -n 1)~1
  bash -c 'cd /in/lumadel && bash scripts/sample.sh --here "$1"' - x~1
LUMADEL_X=1 "$0" --stop~1
  exec "$0" "$@"~1
rerun="sudo bash $0 $*"~0
  "  bash scripts/sample.sh trixie")~0
# bash scripts/sample.sh~0
bash scripts/sample.shx~0
bash scripts/other.sh~0
LINES
expect_all_passed
