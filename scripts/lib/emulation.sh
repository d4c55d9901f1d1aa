# shellcheck shell=bash
# Sourced by the scripts that run another architecture's programs under qemu-user.
#
# qemu_emulator ARCH prints the name of qemu-user's emulator for Debian's architecture
# ARCH; none for one that the machine runs itself (its own, or i386 on amd64).
qemu_emulator() {
  if [ "$1" = "$(dpkg --print-architecture)" ] ||
     { [ "$1" = i386 ] && [ "$(dpkg --print-architecture)" = amd64 ]; }; then
    return 0
  fi
  case "$1" in
    arm64) echo qemu-aarch64 ;;
    amd64) echo qemu-x86_64 ;;
    armhf | armel) echo qemu-arm ;;
    *) echo "qemu-$1" ;;
  esac
}

# can_emulate ARCH: whether qemu-user can run ARCH's programs here (fresh-debian.sh sets
# binfmt_misc up for them).
can_emulate() {
  local emulator
  emulator=$(qemu_emulator "$1")
  [ -n "$emulator" ] &&
    { [ -e "/proc/sys/fs/binfmt_misc/$emulator" ] || [ -x "/usr/bin/$emulator-static" ]; }
}

# emulate_cpu ARCH exports QEMU_CPU, the processor that qemu-user plays for ARCH's programs,
# unless it is set already. For arm64 that is a Raspberry Pi 4's Cortex-A72, on which all of
# Debian's arm64 programs run: qemu's default processor has pointer authentication, which
# Debian's programs use on every function call and which qemu computes in software (a
# Python start-up under emulation took 1.7 s with it, 0.5 s as a Cortex-A72).
emulate_cpu() {
  case "$1" in
    arm64) export QEMU_CPU=${QEMU_CPU:-cortex-a72} ;;
  esac
}
