#!/usr/bin/env bash
# install_missing (scripts/lib/packages.sh) updates the package lists before it installs,
# unless apt-get update fetched them within the last hour; then it installs at once, and
# updates and installs again only when that fails (lists out of date all the same). On
# stand-ins for apt-get, apt-config and sudo that note what they are asked.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
packages=$here/../../scripts/lib/packages.sh
source "$here/lib/expect.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat > "$work/bin/apt-config" <<EOT
#!/bin/sh
echo "lists='$work/lists/'"
EOT
# apt-get notes "update" or "install"; an install fails while the file install-fails holds
# a count above zero, which each failure takes one from.
cat > "$work/bin/apt-get" <<EOT
#!/usr/bin/env bash
for arg; do
  case "\$arg" in
    update|install) echo "\$arg" >> "$work/asked" ;;
  esac
done
if [[ " \$* " == *" install "* ]]; then
  left=\$(cat "$work/install-fails")
  if [ "\$left" -gt 0 ]; then
    echo \$((left - 1)) > "$work/install-fails"
    exit 100
  fi
fi
exit 0
EOT
cat > "$work/bin/sudo" <<'EOT'
#!/bin/sh
exec "$@"
EOT
chmod 755 "$work/bin/"*

# case NAME LISTS FAILS STATUS ASKED...: with the lists folder as LISTS says (none, fresh:
# a list fetched now, stale: fetched two hours ago, empty: a folder changed now but with no
# list) and FAILS installs failing, install_missing ends with STATUS after asking apt-get
# for ASKED, in order.
case_() {
  local name=$1 lists=$2 fails=$3 status=$4
  shift 4
  rm -rf "$work/lists" "$work/asked"
  : > "$work/asked"
  echo "$fails" > "$work/install-fails"
  case "$lists" in
    fresh|stale) mkdir "$work/lists" && touch "$work/lists/trixie_main_binary-amd64_Packages" ;;
    empty) mkdir "$work/lists" ;;
  esac
  [ "$lists" != stale ] || touch -d '2 hours ago' "$work/lists"
  local got=0
  PATH="$work/bin:$PATH" bash -c 'source "$1" && install_missing lumadel-no-such-package' \
    bash "$packages" > "$work/out" 2>&1 || got=$?
  expect_equal "$name: status" "$got" "$status"
  expect_equal "$name: asked apt-get for" "$(tr '\n' ' ' < "$work/asked")" "$* "
}

case_ "no lists yet" none 0 0 update install
case_ "a folder changed now, but with no list" empty 0 0 update install
case_ "lists fetched two hours ago" stale 0 0 update install
case_ "lists fetched within the hour" fresh 0 0 install
case_ "lists fetched within the hour, the install failing once" fresh 1 0 install update install
expect_equal "the second try says why" \
  "$(grep -c -x 'The package lists may be out of date: updating them, then installing again' \
     "$work/out")" 1
case_ "lists fetched within the hour, the install failing twice" fresh 2 100 install update install
case_ "lists fetched two hours ago, the install failing" stale 1 100 update install
expect_all_passed
