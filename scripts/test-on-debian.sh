#!/usr/bin/env bash
# Proves the project on a fresh, minimal Debian system of a release (trixie, say), made from
# this machine with scripts/support/fresh-debian.sh, as a new reader of the README meets it:
# nothing installed but what the README asks for, which its own commands install. Those
# commands run as README.md writes them, taken from its marked blocks (scripts/lib/readme.sh):
# the clone (ADDRESS is a git repository of the working tree made here: which files,
# scripts/lib/working-tree.sh), then run.sh and test.sh; the tests start their own displays
# inside. As root each "sudo " is left out, as the README says; with --user they run as an
# ordinary user with sudo. Needs root.
#   test-on-debian.sh RELEASE [--user]    the README's clone, run.sh (its screenshot kept),
#                                         on trixie the shader check as a new user runs it
#                                         (tests/scripts/check_shaders_fresh_test.sh),
#                                         test.sh, then test-sanitizers.sh,
#                                         test-windows.sh and, on trixie,
#                                         test-gpu-drivers.sh in that clone, then the
#                                         Debian package built there is tested here by
#                                         test-package.sh in a fresh system of RELEASE;
#                                         what does not run says so, and what runs it
#   test-on-debian.sh RELEASE [--user] --readme BLOCK...
#                                         the README's clone and the blocks named (run,
#                                         test), nothing more
#   test-on-debian.sh RELEASE COMMAND...  that command instead, as root, from a copy of the
#                                         working tree (/in/lumadel); the scripts install
#                                         what they need
#   test-on-debian.sh RELEASE --arch ARCH ...
#                                         the same on a system of Debian's architecture ARCH
#                                         (arm64, say), under qemu-user when it is foreign:
#                                         there the README's clone, run.sh and test.sh, less
#                                         the tests that cannot work under emulation (named
#                                         below), then the package that build-deb.sh
#                                         cross-builds for ARCH is tested by test-package.sh
#   --in PATH                             copies PATH into the system's /in/ first
#   --print                               prints the commands of the run and ends there
# Whatever the commands leave in /out inside ends up in build-RELEASE/ (build-RELEASE-ARCH/)
# here.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/lib/packages.sh
source scripts/lib/readme.sh
source scripts/lib/working-tree.sh
usage="usage: test-on-debian.sh RELEASE [--arch ARCH] [--user] [--print] [--in PATH]...
       [--readme BLOCK... | COMMAND...]"
[ $# -ge 1 ] && [ "${1#-}" = "$1" ] || { echo "$usage" >&2; exit 2; }
release=$1
shift
arch='' user='' readme='' print=''
inputs=() blocks=()
while [ $# -gt 0 ]; do
  case "$1" in
    --arch | --in)
      [ $# -ge 2 ] || { echo "test-on-debian.sh: $1 needs a value" >&2; echo "$usage" >&2; exit 2; }
      if [ "$1" = --arch ]; then arch=$2; else inputs+=(--in "$2"); fi
      shift 2 ;;
    --user) user=yes; shift ;;
    --print) print=yes; shift ;;
    --readme) readme=yes; shift; blocks=("$@"); set -- ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) break ;;
  esac
done
if { [ -n "$readme" ] && [ ${#blocks[@]} -eq 0 ]; } ||
   { [ -n "$user$print" ] && [ $# -gt 0 ]; }; then
  echo "$usage" >&2
  exit 2
fi

emulated=()
if [ -n "$arch" ] && [ "$arch" != "$(dpkg --print-architecture)" ]; then
  # Tests that cannot work under qemu-user, left out there by name (test.sh passes this to
  # ctest --exclude-regex):
  #   Memcheck: valgrind does not work under qemu-user.
  emulated=(LUMADEL_TEST_EXCLUDE='^Memcheck\.')
fi

out=$root/build-$release${arch:+-$arch}
# A command of the caller's runs in a copy of the working tree, as root.
if [ $# -gt 0 ]; then
  rm -rf "$out"
  mkdir -p "$out"
  echo "On a fresh Debian $release${arch:+ $arch}: $*"
  exec bash scripts/support/fresh-debian.sh "$release" ${arch:+--arch "$arch"} \
    --tree "$root" "${inputs[@]}" --out "$out" -- \
    /usr/bin/env --chdir=/in/lumadel "${emulated[@]}" "$@"
fi

# What runs after the README's commands, in its clone; what the run leaves out, and what
# runs it instead, said before it starts and again at the end.
then=() not_run=() package_test=''
as_root=${user:+sudo } as=root
[ -z "$user" ] || as="a user with sudo"
if [ -n "$readme" ]; then
  :
elif [ ${#emulated[@]} -gt 0 ]; then
  # Under emulation: the README's commands. The package is cross-built for ARCH, which is
  # many times faster than building it under emulation, and tested in a fresh system of
  # ARCH by test-package.sh. The sanitizers and the Windows build are the machine's own.
  blocks=(run test)
  then=("${as_root}cp build/lumadel-screenshot.png /out/")
  package_test=cross
  not_run=("test-sanitizers.sh and test-windows.sh, the machine's own: run them here"
           "the GPU driver suite, built here and run on $arch under emulation by:"
           "  bash scripts/test-gpu-drivers.sh --arch $arch")
else
  blocks=(run)
  then=("${as_root}cp build/lumadel-screenshot.png /out/")
  if [ "$release" = trixie ]; then
    # The shader check, as a new user runs it, before test.sh: the system has no drm-shim
    # and no mount yet. It checks the shipped pair on every case, so test.sh leaves that
    # test out.
    then+=("${as_root}bash tests/scripts/check_shaders_fresh_test.sh"
           "export LUMADEL_TEST_EXCLUDE='^ShaderCheckOnGpuDrivers\\.data\$'")
  fi
  tests=$(readme_commands README.md test ${user:-root})
  then+=("$tests" "bash scripts/test-sanitizers.sh" "bash scripts/test-windows.sh")
  if [ "$release" = trixie ]; then
    then+=("bash scripts/test-gpu-drivers.sh")
  else
    # The GPU driver suite takes Debian 13's mesa-drm-shim. Anywhere else it makes a fresh
    # Debian 13 system of its own, which a fresh system does not make inside itself: the
    # machine runs it in one.
    not_run=("the GPU driver suite (test-gpu-drivers.sh), which needs Debian 13's"
             "mesa-drm-shim; on a fresh Debian 13 it runs by:"
             "  bash scripts/test-on-debian.sh trixie")
  fi
  then+=("${as_root}cp \"\$(bash scripts/build-deb.sh | tail -n 1)\" /out/")
  if [ -n "$user" ]; then
    # What test.sh adds as root: the display tests with no time zone.
    then+=("sudo bash scripts/support/without-time-zone.sh ctest --test-dir build \\
  --output-on-failure --no-tests=error -j \"\$(nproc)\" -L displays")
  fi
  package_test=yes
fi
say_not_run() {
  [ ${#not_run[@]} -gt 0 ] || return 0
  echo "Not run in the Debian $release${arch:+ $arch} system:"
  printf '  %s\n' "${not_run[@]}"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The reader's commands, in one shell from their home folder: the README's, then the rest.
{
  readme_reader_script README.md "${user:-root}" "${blocks[@]}"
  [ ${#then[@]} -eq 0 ] || printf '%s\n' "${then[@]}"
} > "$work/commands.sh"
say_not_run
echo "On a fresh Debian $release${arch:+ $arch}, as $as:"
sed '1d; s/^/  /' "$work/commands.sh"
[ -z "$print" ] || exit 0

rm -rf "$out"
mkdir -p "$out"
# ADDRESS: the working tree, committed alone at its commit's time, which is the time that
# builds take from the clone.
install_missing git
working_tree_repository "$root" "$work/source"

# Inside, as root: apt answers yes, as a reader does to its question. With --user an
# ordinary user with sudo runs the commands; the clone's address is theirs, since git reads
# no other user's repository; the package lists go again, as a fresh system has none.
cat > "$work/start.sh" <<'START'
set -euo pipefail
echo 'APT::Get::Assume-Yes "true";' > /etc/apt/apt.conf.d/90reader-says-yes
export DEBIAN_FRONTEND=noninteractive
if [ "${1:-}" = --user ]; then
  apt-get update -q && apt-get install -q --no-install-recommends sudo passwd
  rm -rf /var/lib/apt/lists/*
  # A machine's own name resolves, as sudo expects of its /etc/hosts.
  grep -qw "$(hostname)" /etc/hosts 2>/dev/null || echo "127.0.1.1 $(hostname)" >> /etc/hosts
  useradd --create-home --shell /bin/bash reader
  echo 'reader ALL=(ALL:ALL) NOPASSWD: ALL' > /etc/sudoers.d/reader
  chown -R reader: /in/source
  cd /home/reader
  exec runuser -u reader -- env HOME=/home/reader USER=reader LOGNAME=reader \
    bash /in/commands.sh
fi
cd /root
exec bash /in/commands.sh
START
bash scripts/support/fresh-debian.sh "$release" ${arch:+--arch "$arch"} \
  --in "$work/source" --in "$work/commands.sh" --in "$work/start.sh" "${inputs[@]}" \
  --out "$out" -- /usr/bin/env "${emulated[@]}" bash /in/start.sh ${user:+--user}

if [ "$package_test" = yes ]; then
  bash scripts/test-package.sh "$(ls "$out"/*.deb)" "$release"
elif [ "$package_test" = cross ]; then
  bash scripts/test-package.sh --arch "$arch" --release "$release"
fi
say_not_run
