#!/usr/bin/env bash
# What the scripts tell a user who cannot install what they need (scripts/lib/packages.sh):
# one command that installs every package given, each once, on lines of up to 100 columns,
# through sudo only where sudo is installed; and install_missing, run as a user, goes
# through sudo where it is there and otherwise says that the command needs root and fails,
# installing nothing. The user's cases run as nobody, with PATH leading to a sudo of the
# test's own or to none: they need root, and are skipped otherwise.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/packages.sh"
source "$here/lib/expect.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
# The user reads a copy of its own: the checkout may lie where only root can read (a home
# folder of mode 700, say).
packages=$work/packages.sh
install -m 644 "$here/../../scripts/lib/packages.sh" "$packages"

# Long names and short ones, some given twice.
names=(libglew-dev freeglut3-dev libglu1-mesa-dev libx11-dev libgl1-mesa-dri mesa-drm-shim
       libgl1-mesa-dri libegl-dev python3 meson ninja-build pkgconf python3-mako
       python3-packaging python3-yaml bison flex libdrm-dev libexpat1-dev zlib1g-dev xz-utils
       a-package-whose-name-is-long-enough-to-need-a-line-of-its-own-in-the-printed-command
       libegl-dev)

# The packages that a printed command installs, one a line, in order.
installed_by() {
  sed 's/\\$//' "$1" | tr -s ' ' '\n' |
    awk 'seen && NF { print } $0 == "--no-install-recommends" { seen = 1 }'
}

# check NAME PREFIX FILE: the command in FILE, printed for a user whose apt-get runs
# through PREFIX ("sudo " or nothing).
check() {
  local name=$1 prefix=$2 file=$3
  expect_equal "$name: lines over 100 columns" "$(awk 'length($0) > 100' "$file")" ""
  local start="  ${prefix}apt-get update && ${prefix}apt-get install --no-install-recommends "
  expect_equal "$name: the first line starts" "$(head -n 1 "$file" | cut -c "1-${#start}")" \
    "$start"
  expect_equal "$name: each line but the last ends in a backslash" \
    "$(head -n -1 "$file" | grep -c -v '\\$' || true)" 0
  expect_equal "$name: the packages, each once" "$(installed_by "$file")" \
    "$(printf '%s\n' "${names[@]}" | awk '!seen[$0]++')"
}

install_command "${names[@]}" > "$work/as-it-is"
if [ "$(id -u)" -eq 0 ]; then
  check "as root" "" "$work/as-it-is"
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the user's cases need root (setpriv)"
  # shellcheck disable=SC2154 # expect.sh counts the checks that ran
  [ "$expect_checks" -eq 0 ] || expect_all_passed || exit 1
  exit 77
fi
# A PATH with the machine's programs but sudo, and one with a sudo that notes what it is
# asked to run and runs nothing.
mkdir "$work/bin" "$work/with-sudo"
for program in bash env sed awk tr cut head grep id dpkg-query apt-config cat; do
  ln -s "$(command -v "$program")" "$work/bin/$program"
done
cat > "$work/with-sudo/sudo" <<EOT
#!$(command -v bash)
echo "\$*" >> "$work/sudo-asked"
EOT
chmod 755 "$work/with-sudo/sudo"
touch "$work/sudo-asked"
chmod 666 "$work/sudo-asked"
as_user() {
  setpriv --reuid=nobody --regid=nogroup --clear-groups env -i PATH="$1" HOME="$work" \
    bash -c 'source "$1" && shift && "$@"' bash "$packages" "${@:2}"
}

as_user "$work/bin" install_command "${names[@]}" > "$work/without-sudo"
check "a user without sudo" "" "$work/without-sudo"
as_user "$work/with-sudo:$work/bin" install_command "${names[@]}" > "$work/with-sudo.out"
check "a user with sudo" "sudo " "$work/with-sudo.out"

# A package that no system has is missing everywhere.
status=0
as_user "$work/bin" install_missing lumadel-no-such-package > "$work/told" 2>&1 || status=$?
cat "$work/told"
expect_equal "install_missing without sudo fails" "$status" 1
expect_equal "it says the command needs root" \
  "$(grep -c 'sudo is not installed here). As root, run$' "$work/told")" 1
told='  apt-get update && apt-get install --no-install-recommends lumadel-no-such-package'
expect_equal "and gives it" "$(grep -c -x -F "$told" "$work/told")" 1
status=0
as_user "$work/with-sudo:$work/bin" install_missing lumadel-no-such-package > /dev/null 2>&1 ||
  status=$?
expect_equal "install_missing with sudo runs apt-get through it" \
  "$(grep -c 'apt-get .*install .*lumadel-no-such-package' "$work/sudo-asked" 2>/dev/null ||
     true)" 1
expect_all_passed
