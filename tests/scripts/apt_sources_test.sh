#!/usr/bin/env bash
# apt_sources on fixture apt configurations, in both of apt's formats: what it takes from
# them, with the type and the release changed and nothing else.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/apt-sources.sh"
source "$(dirname "$0")/lib/expect.sh"
this=$(running_release)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A deb822 file with comments, two stanzas of the release, a disabled one, a third-party one
# and an inline key; a one-line list with options, a comment and a deb-src line; a file
# that apt itself ignores.
etc=$work/etc
mkdir -p "$etc/sources.list.d"
cat > "$etc/sources.list.d/debian.sources" <<EOT
# the archive
Types: deb
URIs: http://mirror.invalid/debian
Suites: $this $this-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb deb-src
# security
URIs: http://mirror.invalid/debian-security
Suites: $this-security
Components: main

Enabled: no
Types: deb
URIs: http://disabled.invalid/debian
Suites: $this
Components: main

Types: deb
URIs: https://vendor.invalid/apt
Suites: nodistro
Components: main

Types: deb
URIs: http://inline.invalid/debian
Suites: $this-backports
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 -----END PGP PUBLIC KEY BLOCK-----
EOT
cat > "$etc/sources.list" <<EOT
# deb http://commented.invalid/debian $this main
deb [arch=amd64 signed-by=/etc/apt/keyrings/l.gpg] http://proxy.invalid:9/debian $this main contrib
deb-src http://proxy.invalid:9/debian $this main
deb http://vendor.invalid/apt cloud-$this main
EOT
echo "deb http://ignored.invalid/debian $this main" > "$etc/sources.list.d/old.list.disabled"

expect_equal "deb-src of the running release, from both formats" \
  "$(apt_sources deb-src "$this" "$etc")" \
"Types: deb-src
URIs: http://proxy.invalid:9/debian
Suites: $this
Components: main contrib
Architectures: amd64
Signed-By: /etc/apt/keyrings/l.gpg

Types: deb-src
URIs: http://mirror.invalid/debian
Suites: $this $this-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://mirror.invalid/debian-security
Suites: $this-security
Components: main

Types: deb-src
URIs: http://inline.invalid/debian
Suites: $this-backports
Components: main
Signed-By: 
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 -----END PGP PUBLIC KEY BLOCK-----"

renamed=$(apt_sources deb nextrelease "$etc")
expect_equal "another release: only the suites' names change" "$renamed" \
"$(apt_sources deb "$this" "$etc" | sed "s/^Suites: .*/&/; /^Suites:/s/$this/nextrelease/g")"
expect_equal "no suite keeps the running release's name" \
  "$(grep -c "$this" <<<"$renamed" || true)" 0

one_line=$work/one-line
mkdir -p "$one_line"
echo "deb http://vendor.invalid/apt nodistro main" > "$one_line/sources.list"
status=0
apt_sources deb "$this" "$one_line" >/dev/null 2>&1 || status=$?
expect_equal "a configuration without the release fails" "$status" 1

expect_all_passed
