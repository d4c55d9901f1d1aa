# shellcheck shell=bash
# Sourced by the other scripts: installs the Debian packages given that are missing,
# through apt-get, as root or with sudo. A user on a machine without sudo is told the one
# command that installs them, to run as root, and the script ends there.
# SC2034 (assigned but unused) is off: the package lists are read by the scripts that
# source this file.
# shellcheck disable=SC2034
install_missing() {
  local missing=()
  read -ra missing <<< "$(missing_packages "$@")"
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      tell_install_command "${0##*/}" "${missing[@]}" >&2
      return 1
    fi
    sudo=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  local install=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive
                 apt-get -o DPkg::Lock::Timeout="$apt_lock_timeout" install -y -q
                 --no-install-recommends "${missing[@]}")
  if ! lists_updated_lately; then
    apt_update "${sudo[@]}"
    "${install[@]}"
    return
  fi
  # Lists that are out of date all the same name versions that the archive no longer has.
  "${install[@]}" && return 0
  echo "The package lists may be out of date: updating them, then installing again"
  apt_update "${sudo[@]}"
  "${install[@]}"
}

# install_build_depends, in a source package's folder: what its debian/control's
# Build-Depends names that this system lacks (dpkg-checkbuilddeps tells), through apt-get
# build-dep ./, as root or with sudo; a user without sudo is told the command.
install_build_depends() {
  dpkg-checkbuilddeps 2>/dev/null && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "${0##*/}: needs the package's build dependencies; as root, in $PWD, run"
      echo "  apt-get update && apt-get build-dep ./"
      return 1
    fi
    sudo=(sudo)
  fi
  echo "Installing the build dependencies of debian/control"
  lists_updated_lately || apt_update "${sudo[@]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get \
    -o DPkg::Lock::Timeout="$apt_lock_timeout" build-dep -y -q ./
}

# Whether apt-get update fetched lists here within the last hour (it renames what it
# fetched into their folder), and lists are there: a run of several scripts, the README's
# commands say, then updates them once.
lists_updated_lately() {
  local lists
  eval "$(apt-config shell lists Dir::State::Lists/d)"
  compgen -G "${lists}*Packages*" > /dev/null &&
    [ -n "$(find "$lists" -maxdepth 0 -mmin -60)" ]
}

# install_command PACKAGE...: the one command that installs the packages given, each once,
# as a user types it: through sudo where sudo is installed (and the user is not root), as
# it is otherwise. It is printed indented, on lines of up to 100 columns, each but the last
# ending in a backslash.
install_command() {
  local prefix='' package line
  local -A named=()
  [ "$(id -u)" -eq 0 ] || ! command -v sudo >/dev/null || prefix='sudo '
  line="  ${prefix}apt-get update && ${prefix}apt-get install --no-install-recommends"
  for package in "$@"; do
    [ -z "${named[$package]:-}" ] || continue
    named[$package]=1
    # Room for the package, a space before it and " \" after it.
    if [ $((${#line} + ${#package} + 3)) -gt 100 ]; then
      printf '%s \\\n' "$line"
      line="    $package"
    else
      line+=" $package"
    fi
  done
  printf '%s\n' "$line"
}

# tell_install_command WHO PACKAGE...: what WHO, a script, needs a user to install, and the
# command that does it, which needs root where sudo is not installed.
tell_install_command() {
  local who=$1
  shift
  if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; then
    echo "$who: needs Debian packages that are not installed; installing them needs root"
    echo "(sudo is not installed here). As root, run"
  else
    echo "$who: needs Debian packages that are not installed; install them with"
  fi
  install_command "$@"
}

# Prints those of the Debian packages given that are not installed, separated by spaces,
# each once.
missing_packages() {
  local missing=()
  local package
  local -A named=()
  for package in "$@"; do
    [ -z "${named[$package]:-}" ] || continue
    named[$package]=1
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  echo "${missing[*]}"
}

# Another apt or dpkg may be at work (unattended-upgrades, for minutes after a desktop
# boots): apt waits for dpkg's lock up to this many seconds, saying so each second. apt-get
# update does not wait for the lock of the package lists; apt_update waits for it here.
apt_lock_timeout=3600

# The process ("PID (NAME)") that holds a lock on FILE, if any: apt and dpkg take fcntl
# locks, which /proc/locks lists by the file's inode.
lock_holder() {
  local inode pid
  inode=$(stat -c %i "$1" 2>/dev/null) || return 0
  for pid in $(awk -v inode="$inode" '{ n = split($6, id, ":"); if (id[n] == inode) print $5 }' \
                 /proc/locks); do
    [ -d "/proc/$pid" ] && { echo "$pid ($(cat "/proc/$pid/comm" 2>/dev/null))"; return 0; }
  done
}

# wait_for_lock FILE WHAT: while another process holds FILE's lock, says so and waits.
wait_for_lock() {
  local holder
  holder=$(lock_holder "$1")
  [ -n "$holder" ] || return 0
  echo "Waiting for $2 $1, held by process $holder"
  while [ -n "$(lock_holder "$1")" ]; do
    sleep 1
  done
}

#   apt_update [sudo]
# apt's standard error is held back until it ends: where it failed because another process
# took the lock first, its "E: Could not get lock" lines are left out, and it runs again
# once the lock is free; otherwise they follow its output.
apt_update() {
  local lists errors status
  eval "$(apt-config shell lists Dir::State::Lists/d)"
  while :; do
    wait_for_lock "${lists}lock" "the package lists' lock"
    status=0
    { errors=$("$@" apt-get -o DPkg::Lock::Timeout="$apt_lock_timeout" update -q 2>&1 >&3 3>&-) \
        || status=$?; } 3>&1
    if [ "$status" -ne 0 ] && [ -n "$(lock_holder "${lists}lock")" ]; then
      continue
    fi
    [ -z "$errors" ] || printf '%s\n' "$errors" >&2
    return "$status"
  done
}

# What building the program needs: the libraries it is built against (for a cross build,
# those of the target architecture), the tools (netpbm turns the icon's pictures into the X11
# window's icon), and Mesa's drivers to run it.
library_packages=(libglew-dev freeglut3-dev libglu1-mesa-dev libx11-dev)
build_tool_packages=(cmake make netpbm)
build_packages=("${build_tool_packages[@]}" g++ "${library_packages[@]}" libgl1-mesa-dri)
# What checking the shell scripts needs.
shellcheck_packages=(shellcheck)
# What running it on a virtual display and taking a screenshot needs.
headless_packages=(xvfb x11-apps netpbm)
# What the tests need besides (Weston and XWayland for the Wayland session, lavapipe for
# zink, Python for the GPU layer's tests, the desktop's validators for the menu entry and the
# metainfo, the reproducibility check's clock and file order for its own test, git for the
# tests of what a fresh system and a release get of a tree, xwd for the screenshot's test,
# graphviz for the test of the README's pipeline picture; netpbm, which reads the icons,
# comes with the build's tools).
test_packages=(libgtest-dev xvfb valgrind apitrace glslang-tools weston xwayland git
               mesa-vulkan-drivers python3 appstream desktop-file-utils faketime disorderfs
               x11-apps graphviz)
# What building the Debian package needs before debian/control's Build-Depends (dpkg-dev,
# which reads them; debhelper's build runs dpkg-shlibdeps, which needs file), and checking
# it (python3-xlib for the test of the script that plays the menu entry's user).
package_packages=(dpkg-dev debhelper file)
package_test_packages=(lintian desktop-file-utils mmdebstrap debian-archive-keyring netpbm
                       python3-xlib)
# Varying the second build of test-reproducible.sh: its clock, and its folder's order.
reproducible_packages=(faketime disorderfs)
# What the Windows cross build needs (icoutils and netpbm make the program's icon).
windows_packages=(cmake make g++-mingw-w64-x86-64-posix zip xz-utils libgtest-dev
                  debian-archive-keyring icoutils netpbm)
# What running the Windows build's tests needs besides.
windows_test_packages=(wine64 libwine xvfb)
# What running the program's GL code on a GPU case needs besides building (Debian 13's
# drm-shim, the GL drivers, EGL's development files, Python for the GPU layer): the shader
# check, the GPU benchmark and the shader check's tests in test.sh.
drm_shim_packages=(mesa-drm-shim libgl1-mesa-dri libegl-dev python3)
# What the GPU driver suite needs besides building (those, apitrace, whose eglretrace opens
# EGL's development link, and Xvfb and GoogleTest for recording the program), and what
# building the Intel shim from Mesa's source needs.
gpu_driver_packages=("${drm_shim_packages[@]}" apitrace xvfb libgtest-dev)
# Of those, what building the suite for another architecture needs of that architecture.
gpu_driver_build_packages=(libegl-dev libgtest-dev)
intel_shim_packages=(g++ meson ninja-build pkgconf python3-mako python3-packaging python3-yaml
                     bison flex libdrm-dev libexpat1-dev zlib1g-dev xz-utils)
