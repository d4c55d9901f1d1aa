#!/usr/bin/env bash
# scripts/check-shaders.sh on one shader pair of tests/shader-pairs (or data, the shipped
# one), on the real drivers of the GPU table: the verdicts that tests/shader-pairs/
# expected.tsv holds for its named cases of this machine's architecture, its exit status
# and its summary line; and no case of the table may fail the check itself. Runs where the machine's own packages are
# Debian 13's with mesa-drm-shim, as in CI's Debian 13 system; skipped (77) elsewhere.
#   check_shaders_test.sh PAIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/apt-sources.sh"
pair=${1:?usage: check_shaders_test.sh PAIR}
folder=$root/tests/shader-pairs/$pair
[ "$pair" = data ] && folder=$root/data
expected=$root/tests/shader-pairs/expected.tsv

if [ "$(running_release)" != trixie ] ||
   ! dpkg-query -W -f='${Status}' mesa-drm-shim 2>/dev/null | grep -q 'install ok installed'; then
  echo "skipped: needs Debian 13 with mesa-drm-shim"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
# The cases of this machine's architecture: those of the other run in CI's system of theirs.
arch=$(dpkg --print-architecture)
bash "$root/scripts/check-shaders.sh" --arch "$arch" "$folder" > "$work/report" || status=$?
cat "$work/report"
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

summary=$(tail -n 1 "$work/report")
cases=$(head -n -1 "$work/report")
# Every case of the table for this architecture, each once, in the table's order.
table_cases=$(awk -F '\t' -v arch="$arch" '$1 !~ /^#/ && $2 == arch { print $1 }' \
  "$root/tests/gpu-drivers/cases.tsv")
[ -n "$table_cases" ] || fail "the GPU table has no case for $arch"
[ "$(awk '{ print $1 }' <<< "$cases")" = "$table_cases" ] ||
  fail "the cases reported are not the table's cases for $arch"
if grep -q '^[^ ]* *check-failed ' <<< "$cases"; then
  fail "a case failed the check itself"
fi

# The verdict of CASE: the words between its name and the renderer's bracket.
verdict_of() {
  awk -v name="$1" '$1 == name { sub(/^[^ ]+ +/, ""); sub(/ +\[.*$/, ""); print }' <<< "$cases"
}

# Whether CASE has a known limit in the table.
limited() {
  awk -F '\t' -v name="$1" '$1 == name && $8 != "-" { found = 1 } END { exit !found }' \
    "$root/tests/gpu-drivers/cases.tsv"
}

while IFS=$'\t' read -r row_pair what value row_arch; do
  [[ -z "$row_pair" || "$row_pair" == \#* || "$row_pair" != "$pair" ]] && continue
  [[ -z "$row_arch" || "$row_arch" == "$arch" ]] || continue
  case "$what" in
    exit)
      [ "$status" -eq "$value" ] || fail "exit status $status, not $value" ;;
    summary)
      grep -Eq -- "$value" <<< "$summary" || fail "summary \"$summary\" does not match /$value/" ;;
    \*)
      # A case with a known limit may be out of time instead.
      while read -r name; do
        actual=$(verdict_of "$name")
        [ "$actual" = "$value" ] || { [ "$actual" = known-limit ] && limited "$name"; } ||
          fail "$name: $actual, not $value"
      done < <(awk '{ print $1 }' <<< "$cases") ;;
    *)
      case_arch=$(awk -F '\t' -v name="$what" '$1 == name { print $2 }' "$root/tests/gpu-drivers/cases.tsv")
      [ -n "$case_arch" ] || { fail "$what: not a case of the GPU table"; continue; }
      if [ "$case_arch" != "$arch" ]; then
        echo "not here: $what, a case of $case_arch"
        continue
      fi
      actual=$(verdict_of "$what")
      [ -n "$actual" ] || { fail "$what: no such case reported"; continue; }
      [ "$actual" = "$value" ] || fail "$what: $actual, not $value" ;;
  esac
done < "$expected"

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
