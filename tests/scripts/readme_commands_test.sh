#!/usr/bin/env bash
# The fresh-system runs take their commands from the README's marked blocks
# (scripts/lib/readme.sh): which lines a mark takes, as root and as a user with sudo, and
# that a change to a marked block of the README changes what test-on-debian.sh runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/scripts/lib/expect.sh"
source "$root/scripts/lib/readme.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/README.md" <<'EOF'
# A fixture

```sh
unmarked --never-taken
```

- in a list item:

  <!-- commands: listed -->
  ```sh
  sudo apt-get update && sudo apt-get install git
  git clone ADDRESS here && cd here
  ```

<!-- commands: top -->
```sh
bash top.sh    # a comment stays
sudo visudo -c; (sudo true) | sudo tee x
```

<!-- commands: prose -->
The mark is not followed by a block.

```sh
never --taken
```

<!-- commands: empty -->
```sh
```
EOF

# name, as, the lines it gives ("error" for none and a failure)
cases=(
  "listed|user|sudo apt-get update && sudo apt-get install git
git clone ADDRESS here && cd here"
  "listed|root|apt-get update && apt-get install git
git clone ADDRESS here && cd here"
  "top|root|bash top.sh    # a comment stays
visudo -c; (true) | tee x"
  "prose|root|error"
  "empty|root|error"
  "absent|root|error"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name as expected <<<"${entry%%$'\n'*}"
  [ "$entry" = "${entry%%$'\n'*}" ] || expected+=$'\n'"${entry#*$'\n'}"
  actual=$(readme_commands "$work/README.md" "$name" "$as" 2>/dev/null) || actual=error
  expect_equal "block \"$name\" as $as" "$actual" "$expected"
done

# The real README has each block that the runs take.
for name in clone run test; do
  expect_equal "README.md has the block \"$name\"" \
    "$(readme_commands "$root/README.md" "$name" > /dev/null 2>&1 && echo found)" found
done

# A planted change to the README's run block, in a copy of the scripts and the README:
# each run that takes the block runs the changed line, in place of the old one.
mkdir "$work/tree"
cp -r "$root/scripts" "$root/README.md" "$work/tree/"
sed -i 's|^bash scripts/run.sh$|bash scripts/run.sh --planted|' "$work/tree/README.md"
for run in "trixie" "trixie --user" "bookworm" "trixie --arch arm64" \
           "trixie --arch arm64 --readme run"; do
  read -r release options <<<"$run"
  # shellcheck disable=SC2086 # the run's options
  printed=$(bash "$work/tree/scripts/test-on-debian.sh" "$release" --print $options) || true
  expect_equal "test-on-debian.sh $run runs the changed block" \
    "$(grep -c '^  bash scripts/run.sh --planted$' <<<"$printed"),$(
       grep -c '^  bash scripts/run.sh$' <<<"$printed")" "1,0"
done
# Commands of a user with sudo keep sudo, and root's have none; each run starts with the
# README's clone.
user_run=$(bash "$root/scripts/test-on-debian.sh" trixie --user --print) || true
root_run=$(bash "$root/scripts/test-on-debian.sh" trixie --print) || true
expect_equal "a user's run installs git with sudo" \
  "$(grep -c '^  sudo apt-get update && sudo apt-get install git$' <<<"$user_run")" 1
expect_equal "root's run has no sudo" "$(grep -c sudo <<<"$root_run")" 0
expect_equal "the clone comes first, from the working tree's repository" \
  "$(sed -n 3p <<<"$root_run")" "  git clone /in/source lumadel && cd lumadel"

# Every command block of the README and docs/ is marked for the runs or stands, by its first
# line, in docs/testing.md's list of commands that no test runs as written.
listed=$(sed -n '/^## Commands in the docs that no test runs as written$/,/^## /p' \
           "$root/docs/testing.md" | sed -n 's/^| `\(.*\)` | [^|]* | .* |$/\1/p')
unlisted=$(cd "$root" && awk '
  { line = $0; sub(/^ +/, "", line) }
  !inside && line ~ /^```sh/ {
    inside = 1; first = ""; marked = (previous ~ /^<!-- commands: /); next
  }
  inside && line ~ /^```/ { inside = 0; if (!marked) print FILENAME ": " first; next }
  inside && first == "" { first = line }
  !inside && line != "" { previous = line }
' README.md docs/*.md | while IFS= read -r block; do
    grep -qxF -- "${block#*: }" <<<"$listed" || echo "$block"
  done)
expect_equal "each command block is run from its mark or listed as not run" "$unlisted" ""
expect_all_passed
