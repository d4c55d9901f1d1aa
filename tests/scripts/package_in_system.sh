#!/usr/bin/env bash
# Inside a fresh Debian system: installs the package with apt as a user would, runs the
# program as its desktop entry says on a private Xvfb, then purges the package. Leaves what
# it saw in /out for the package test to judge:
#   install.log, ldd.txt, files.txt, entry.txt (Exec and Path), lines.txt (what the program
#   printed), picture.ppm (its window), status.txt (after the window's close), left.txt
#   (the package's files still there after the purge), dpkg-status.txt
set -euo pipefail
deb=$1
out=/out
export DEBIAN_FRONTEND=noninteractive

apt-get update -q >/dev/null
apt-get -o DPkg::Lock::Timeout=3600 install -y -q --no-install-recommends "$deb" \
  > "$out/install.log"
# Before anything else is installed: the libraries the package's dependencies brought.
ldd /usr/bin/lumadel > "$out/ldd.txt"
dpkg -L lumadel > "$out/files.txt"

# What the test itself needs, only now.
apt-get -o DPkg::Lock::Timeout=3600 install -y -q --no-install-recommends \
  xvfb x11-apps x11-utils netpbm >/dev/null

entry=/usr/share/applications/lumadel.desktop
exec_line=$(sed -n 's/^Exec=//p' "$entry")
path_line=$(sed -n 's/^Path=//p' "$entry")
printf 'Exec=%s\nPath=%s\n' "$exec_line" "$path_line" > "$out/entry.txt"

exec {ready}<> <(:)
Xvfb -displayfd "$ready" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
read -r -u "$ready" number
export DISPLAY=":$number"
trap 'kill $program $xvfb 2>/dev/null || true' EXIT

(cd "$path_line" && exec $exec_line) > "$out/lines.txt" 2>&1 &
program=$!
# Until the window is there, then until it shows a drawing (more than one colour); five
# minutes each, which only a hang reaches.
for _ in $(seq 3000); do
  xwininfo -name Lumadel >/dev/null 2>&1 && break
  sleep 0.1
done
for _ in $(seq 3000); do
  xwd -silent -name Lumadel | xwdtopnm 2>/dev/null > "$out/picture.ppm" || true
  [ "$(ppmhist -noheader "$out/picture.ppm" 2>/dev/null | wc -l)" -gt 1 ] && break
  sleep 0.1
done
kill -0 "$program" && echo running > "$out/status.txt" || echo ended > "$out/status.txt"
kill "$program"
wait "$program" 2>/dev/null || true

apt-get purge -y -q lumadel >/dev/null
: > "$out/left.txt"
while read -r file; do
  # Folders the package shares with others (/usr, /usr/share) stay, as they should.
  if [ -e "$file" ] && { [ ! -d "$file" ] || [[ "$file" == *lumadel* ]]; }; then
    echo "$file" >> "$out/left.txt"
  fi
done < "$out/files.txt"
dpkg-query -W -f='${db:Status-Abbrev}\n' lumadel > "$out/dpkg-status.txt" 2>&1 || true
