#!/usr/bin/env bash
# Inside a fresh Debian system: installs the package with apt as a user would, starts the
# program from its menu entry on a private Xvfb as a desktop does (gio launch, with xterm as
# the terminal; menu_session.py plays the user), once as it runs and once on a driver
# without GLSL, then purges the package. Leaves what it saw in /out for the package test to
# judge:
#   install.log, ldd.txt, files.txt, lintian.txt (the release's lintian on the package, every
#   tag shown, and its status), entry.txt (Exec and Path), appstream-validate.txt and
#   appstream-search.txt (the release's appstreamcli on the installed metainfo, and what a
#   search for lumadel finds once the cache is refreshed), menu-closing/ and
#   menu-failing/ (what menu_session.py saw: events.txt, terminal.txt, and the window's
#   picture.ppm), server.txt (how the display's Xvfb ended), left.txt (the package's files
#   still there after the purge), dpkg-status.txt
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

# What the test itself needs, only now: the display, a terminal and a launcher as a desktop
# has them, what plays the user and takes the picture, AppStream, which software centres
# search, and the release's lintian.
apt-get -o DPkg::Lock::Timeout=3600 install -y -q --no-install-recommends \
  xvfb xterm libglib2.0-bin python3-xlib x11-apps netpbm appstream lintian >/dev/null

# The release's lintian, down to its pedantic tags (its note on running as root aside).
status=0
lintian --pedantic --display-info --info --fail-on error,warning,info,pedantic "$deb" \
  > "$out/lintian.txt" 2>/dev/null || status=$?
echo "status $status" >> "$out/lintian.txt"

# As a software centre finds the installed program.
status=0
metainfo=/usr/share/metainfo/invalid.lumadel.lumadel.metainfo.xml
appstreamcli validate --pedantic --no-net "$metainfo" > "$out/appstream-validate.txt" 2>&1 ||
  status=$?
echo "status $status" >> "$out/appstream-validate.txt"
appstreamcli refresh-cache --force >/dev/null 2>&1
appstreamcli search lumadel > "$out/appstream-search.txt" 2>&1 || true

entry=/usr/share/applications/invalid.lumadel.lumadel.desktop
exec_line=$(sed -n 's/^Exec=//p' "$entry")
path_line=$(sed -n 's/^Path=//p' "$entry")
printf 'Exec=%s\nPath=%s\n' "$exec_line" "$path_line" > "$out/entry.txt"

# The display, on a number that no other server holds as seen from here, its abstract
# socket its own (virtual-display.sh); the terminal and the program reach it by that
# socket, the script that plays the user by its file.
# shellcheck source=SCRIPTDIR/../../scripts/lib/virtual-display.sh
source /in/virtual-display.sh
start_virtual_display 1024x768x24
xvfb=$virtual_display_pid
trap 'kill $xvfb 2>/dev/null || true' EXIT
export LUMADEL_XVFB_PID=$xvfb

mkdir "$out/menu-closing" "$out/menu-failing"
python3 /in/menu_session.py closing "$entry" "$out/menu-closing"
# The program fails at once on a driver without GLSL.
MESA_EXTENSION_OVERRIDE=-GL_ARB_vertex_shader \
  python3 /in/menu_session.py failing "$entry" "$out/menu-failing"
# How the display's server ended: by itself meanwhile, or stopped here.
if kill "$xvfb" 2>/dev/null; then
  echo "Xvfb on $DISPLAY ran until the sessions ended" > "$out/server.txt"
  wait "$xvfb" 2>/dev/null || true
else
  status=0
  wait "$xvfb" 2>/dev/null || status=$?
  echo "Xvfb on $DISPLAY ended by itself, with status $status" > "$out/server.txt"
fi

apt-get purge -y -q lumadel >/dev/null
: > "$out/left.txt"
while read -r file; do
  # Folders the package shares with others (/usr, /usr/share) stay, as they should.
  if [ -e "$file" ] && { [ ! -d "$file" ] || [[ "$file" == *lumadel* ]]; }; then
    echo "$file" >> "$out/left.txt"
  fi
done < "$out/files.txt"
dpkg-query -W -f='${db:Status-Abbrev}\n' lumadel > "$out/dpkg-status.txt" 2>&1 || true
