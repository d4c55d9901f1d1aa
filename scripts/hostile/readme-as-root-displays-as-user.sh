#!/usr/bin/env bash
# Run by shared-sockets.sh inside a fresh system entered as a chroot by hand, whose
# /tmp/.X11-unix is a folder of the machine's: the README's clone and test commands
# (/in/readme.sh) as root from root's home (mode 700), as a newcomer who is root types them,
# less the shader check's pairs on the GPUs' drivers, which start no display server. Then
# the display tests and the Wayland run as the user tester (4242), made here, who owns the
# build meanwhile (XWayland takes the clients of its user by name) and may pass through
# root's home to it, beside a stale socket of its own (/in/x11_socket.py): made by another
# user on the lowest number free here, as the root run may have taken the first one over.
# Fails when the stale socket was removed or replaced.
#   readme-as-root-displays-as-user.sh
set -euo pipefail
if awk '$5 == "/" { found = 1 } END { exit !found }' /proc/self/mountinfo; then
  echo "the root is a mount point: this is no chroot entered by hand" >&2
  exit 1
fi
echo 'APT::Get::Assume-Yes "true";' > /etc/apt/apt.conf.d/90reader-says-yes
export DEBIAN_FRONTEND=noninteractive
chmod 700 /root
cd /root
# A login shell's, under which the clone is readable by the user passing through.
umask 022
echo "As root in /root, the README's commands:"
sed 's/^/  /' /in/readme.sh
LUMADEL_TEST_EXCLUDE="^ShaderCheckOnGpuDrivers\." bash /in/readme.sh
cd /root/lumadel
echo "tester:x:4242:4242::/tmp/home:/bin/sh" >> /etc/passwd
echo "tester:x:4242:" >> /etc/group
mkdir -m 700 /tmp/home
chmod 711 /root
chown -R 4242:4242 build /tmp/home
stale=$(python3 /in/x11_socket.py stale /tmp/.X11-unix /tmp)
inode=$(stat -c %i "/tmp/.X11-unix/X$stale")
echo "As the user tester, beside a stale socket of user 65534 on :$stale: the display tests" \
  "and the Wayland run"
status=0
setpriv --reuid 4242 --regid 4242 --clear-groups env HOME=/tmp/home \
  ctest --test-dir build --output-on-failure --no-tests=error -j "$(nproc)" \
  -L "^(displays|wayland)\$" || status=$?
if [ "$(stat -c %i "/tmp/.X11-unix/X$stale" 2>/dev/null)" != "$inode" ]; then
  echo "the stale socket on :$stale was removed or replaced in the user's run"
  status=1
fi
rm -f "/tmp/.X11-unix/X$stale"
exit "$status"
