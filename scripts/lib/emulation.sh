# shellcheck shell=bash
# Sourced by the scripts that run another architecture's programs under qemu-user:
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
