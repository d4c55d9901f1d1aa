# shellcheck shell=bash
# Sourced by the fresh-system runs, which run the README's own commands as a reader types
# them. A command block of README.md that they take is marked on the line before its fence:
#   <!-- commands: NAME -->
#   readme_commands FILE NAME [root]
# prints the lines of FILE's block marked NAME, without the fence and the indentation of a
# block inside a list item; with "root", each "sudo " left out, as the README tells root to
# do. Fails, saying so, when FILE has no such block or it is empty.
#   readme_reader_script FILE AS BLOCK...
# prints the script of a reader of FILE (AS "root", or else a user with sudo) in a
# fresh system: the block marked "clone", from the repository /in/source as its ADDRESS,
# then each BLOCK, in one shell that stops at the first failure.
readme_commands() {
  local file=$1 name=$2 as=${3:-} commands
  commands=$(awk -v mark="<!-- commands: $name -->" '
    { line = $0; sub(/^ +/, "", line) }
    !marked && line == mark { marked = 1; next }
    marked && !inside {
      if (line ~ /^```/) { inside = 1; indent = index($0, "`") - 1; next }
      exit
    }
    inside && line ~ /^```/ { exit }
    inside { print substr($0, indent + 1) }
  ' "$file")
  if [ -z "$commands" ]; then
    echo "readme_commands: $file has no command block marked \"$name\"" >&2
    return 1
  fi
  if [ "$as" = root ]; then
    sed -E 's/(^|[;&|( ])sudo /\1/g' <<<"$commands"
  else
    printf '%s\n' "$commands"
  fi
}

readme_reader_script() {
  local file=$1 as=$2 block
  shift 2
  echo "set -euo pipefail"
  readme_commands "$file" clone "$as" | sed 's|ADDRESS|/in/source|g' || return 1
  for block in "$@"; do
    readme_commands "$file" "$block" "$as" || return 1
  done
}
