#!/usr/bin/env bash
# What each GPU's driver makes of the frame's shaders: for every case of the GPU driver
# suite's table (tests/gpu-drivers/cases.tsv) on this machine's architecture, the
# instructions and registers of the toon program's vertex and fragment shaders beside those
# of the shaders that the driver generates for the lit fixed-function reference, as the
# driver itself reports them through GL_KHR_debug, printed as a Markdown table. The drivers
# run under Mesa's drm-shim in a Debian 13 (trixie) system; anywhere else the script runs
# itself in a fresh one made by scripts/test-on-debian.sh, and the report is also left in
# build-trixie/gpu-shaders.md (build-trixie-ARCH/ for another architecture).
#   bench-gpu.sh [--arch ARCH] [CASES]
#     --arch ARCH  the cases of Debian's architecture ARCH (arm64, say), in a fresh system
#                  of it under qemu-user
#     CASES        a table in the suite's form (default the suite's own)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/packages.sh
source scripts/apt-sources.sh
source scripts/gpu-shader-stats.sh
wanted_arch=
if [ "${1:-}" = --arch ]; then
  wanted_arch=${2:?bench-gpu.sh: --arch needs an architecture}
  shift 2
fi
cases=${1:-tests/gpu-drivers/cases.tsv}

if [ -n "$wanted_arch" ] && [ "$wanted_arch" != "$(dpkg --print-architecture)" ]; then
  exec bash scripts/test-on-debian.sh trixie --arch "$wanted_arch" bash scripts/bench-gpu.sh "$cases"
fi
if [ "$(running_release)" != trixie ]; then
  exec bash scripts/test-on-debian.sh trixie bash scripts/bench-gpu.sh "$cases"
fi

arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
install_missing "${build_packages[@]}" mesa-drm-shim libgl1-mesa-dri libegl-dev
# A build folder of its own, so that the tests' build stays as it was configured.
cmake -S . -B build/gpu-bench -DLUMADEL_BUILD_TESTS=OFF >/dev/null
cmake --build build/gpu-bench --target lumadel_gpu_shader_stats -j "$(nproc)" >/dev/null

# The shim's library: mesa-drm-shim's, or the Intel one, which scripts/build-intel-shim.sh
# builds from Mesa's source (only when a case here needs it).
intel_shim=
if awk -F'\t' -v a="$arch" '$2 == a && $4 == "libintel_noop_drm_shim.so" { found = 1 } END { exit !found }' "$cases"; then
  intel_shim=$(bash scripts/build-intel-shim.sh | tail -n 1)
fi
shim_library() {
  if [ "$1" = libintel_noop_drm_shim.so ]; then
    echo "$intel_shim"
  else
    echo "/usr/lib/$multiarch/$1"
  fi
}

# One run of the stats tool on a case, as the GPU driver suite runs its cases, with the
# driver forced besides, so that a driver that cannot use the shim fails rather than EGL
# falling back to llvmpipe; the threaded context off, since it drops the synchronous debug
# callback; no shader cache, whose hits report nothing.
run_stats() {
  local library=$1 driver=$2 variables=$3 seconds=$4 kind=$5
  local extra=()
  case "$driver" in
    radeonsi) extra=(radeonsi_debug_disassembly=true) ;;
    # These report their shaders only when asked to.
    v3d) extra=(V3D_DEBUG=shaderdb) ;;
    vc4) extra=(VC4_DEBUG=shaderdb) ;;
    freedreno) extra=(FD_MESA_DEBUG=shaderdb) ;;
  esac
  # shellcheck disable=SC2086 # the case's variables are NAME=VALUE words
  (cd build/gpu-bench && timeout "$seconds" env -u LIBGL_ALWAYS_SOFTWARE -u GALLIUM_DRIVER -u DISPLAY \
     -u WAYLAND_DISPLAY LD_PRELOAD="$library" MESA_LOADER_DRIVER_OVERRIDE="$driver" \
     GALLIUM_THREAD=0 MESA_SHADER_CACHE_DISABLE=true "${extra[@]}" $variables \
     ./bench/lumadel_gpu_shader_stats "$kind" 2>/dev/null </dev/null)
}

field() { awk -F'\t' -v s="$1" -v f="$2" '$1 == s { print $f }' <<<"$3"; }

# What each driver's figures count.
units() {
  case "$1" in
    radeonsi) echo "instructions of the main part; SGPRs + VGPRs" ;;
    r600) echo "ALU instruction groups + control-flow instructions; GPRs" ;;
    r300) echo "instructions; temporaries" ;;
    nouveau) echo "instructions; GPRs" ;;
    iris) echo "instructions at the narrowest SIMD width; no register count" ;;
    crocus) echo "instructions at the narrowest SIMD width, vertex shaders in vec4 mode on some chips; no register count" ;;
    v3d | vc4) echo "QPU instructions; most temporaries live at once" ;;
    freedreno) echo "instructions; full-precision registers" ;;
    panfrost) echo "instructions (from Bifrost on, the vertex shader's position and varying parts summed); registers on Midgard only" ;;
    lima) echo "instructions; no register count" ;;
    *) echo "as the driver reports" ;;
  esac
}

table=$(mktemp)
trap 'rm -f "$table"' EXIT
{
  echo "| Case | Renderer | Toon VS | Toon FS | Toon VS + FS | Fixed-function VS | Fixed-function FS | Fixed-function VS + FS | Toon registers VS / FS | Fixed-function registers VS / FS | Goal: toon ≤ fixed-function |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|"
} >"$table"
drivers=()
while IFS=$'\t' read -r name case_arch driver shim variables expected seconds limit; do
  [[ -z "$name" || "$name" == \#* || "$case_arch" != "$arch" ]] && continue
  [ "$variables" = - ] && variables=
  [ "$limit" = - ] && limit=
  library=$(shim_library "$shim")
  if [ ! -f "$library" ]; then
    echo "| $name | (no shim $shim) | | | | | | | | | |" >>"$table"
    continue
  fi
  status=0
  toon_out=$(run_stats "$library" "$driver" "$variables" "$seconds" toon) || status=$?
  lit_out=$(run_stats "$library" "$driver" "$variables" "$seconds" lit) || status=$?
  renderer=$(awk -F'\t' '$1 == "renderer" { print $2 }' <<<"$toon_out")
  toon=$(stats_of <<<"$toon_out")
  lit=$(stats_of <<<"$lit_out")
  tv=$(field vs 2 "$toon") tf=$(field fs 2 "$toon") lv=$(field vs 2 "$lit") lf=$(field fs 2 "$lit")
  if [ "$status" -eq 124 ] && [ -n "$limit" ]; then
    echo "| $name | (known limit: $limit) | | | | | | | | | |" >>"$table"
    continue
  fi
  if [[ "$renderer" != *"$expected"* ]] || [[ "$renderer" =~ llvmpipe|softpipe|swrast|zink ]]; then
    echo "| $name | (not $driver: renderer \"$renderer\", status $status) | | | | | | | | | |" >>"$table"
    continue
  fi
  if [ -z "$tv" ] || [ -z "$tf" ]; then
    echo "| $name | $renderer | (the driver reports no statistics of its shaders; status $status) | | | | | | | | |" >>"$table"
    continue
  fi
  if [ -z "$lv" ] || [ -z "$lf" ]; then
    echo "| $name | $renderer | $tv | $tf | $((tv + tf)) | | | |" \
      "$(field vs 3 "$toon") / $(field fs 3 "$toon") | | (no fixed-function shader reported; status $status) |" >>"$table"
    [[ " ${drivers[*]} " == *" $driver "* ]] || drivers+=("$driver")
    continue
  fi
  toon_sum=$((tv + tf)) lit_sum=$((lv + lf))
  if [ "$toon_sum" -le "$lit_sum" ]; then
    goal="holds ($toon_sum ≤ $lit_sum)"
  else
    goal="fails by $((toon_sum - lit_sum)): VS $(printf '%+d' $((tv - lv))), FS $(printf '%+d' $((tf - lf)))"
  fi
  echo "| $name | $renderer | $tv | $tf | $toon_sum | $lv | $lf | $lit_sum |" \
    "$(field vs 3 "$toon") / $(field fs 3 "$toon") |" \
    "$(field vs 3 "$lit") / $(field fs 3 "$lit") | $goal |" >>"$table"
  [[ " ${drivers[*]} " == *" $driver "* ]] || drivers+=("$driver")
done <"$cases"

report=$(
  echo "Machine: $(lscpu | sed -n 's/^Model name: *//p'), $arch; Debian $(cat /etc/debian_version);" \
    "Mesa $(dpkg-query -W -f='${Version}' libgl1-mesa-dri); $(date -u +%Y-%m-%d)"
  echo
  cat "$table"
  echo
  for driver in "${drivers[@]}"; do
    echo "- $driver: $(units "$driver")"
  done
)
echo "$report"
if [ -d /out ]; then
  echo "$report" >/out/gpu-shaders.md
fi
