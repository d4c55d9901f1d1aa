#!/usr/bin/env bash
# Checks a pair of shader files on the real GL drivers of the GPUs of the GPU table
# (tests/gpu-drivers/cases.tsv), run under Mesa's drm-shim with no GPU present: on each
# case lumadel-shader-check (tools/shader_check.cpp) compiles and links the pair with the
# program's own shader module and loader, and what the driver reports, in the GL and on its
# stderr (scripts/shader-messages.tsv), becomes a verdict. No picture comes out, so the
# check cannot tell whether it looks right.
#   check-shaders.sh [--refresh] [--arch ARCH] [FOLDER]
#     FOLDER        holds toon-vert.txt and toon-frag.txt (default: data/, the shipped pair)
#     --refresh     makes the kept Debian 13 systems anew
#     --arch ARCH   only the cases of ARCH (amd64, arm64)
# One line per case: its name, verdict, renderer and the log line that explains it. The
# verdicts: ok; warning (the driver said the picture may be wrong); replaced (it put a dummy
# shader in place of the pair, or will skip its draws); gl-error; link-failed;
# compile-failed (with the stage); known-limit (the table's known limit of the case, which
# ran out of time). Exit status 0 when every case is ok, warning or known-limit, 1 when one
# is replaced, gl-error, link-failed or compile-failed, 3 when the check itself failed on a
# case (check-failed: the driver fell back to software rendering, or the run broke off).
# On Debian 13 with mesa-drm-shim installed, the machine's own drivers run the cases of its
# architecture. Elsewhere, and for arm64 on an amd64 machine with qemu-user (binfmt_misc),
# a Debian 13 system is made once by scripts/fresh-debian.sh and kept in
# ${XDG_CACHE_HOME:-~/.cache}/lumadel/; it is reused, and its Mesa brought up to the
# release's own once a day. Making it needs root.
#
#   check-shaders.sh --cases ARCH FOLDER    (inside such a system) the cases of ARCH, as
#                                           tab-separated records: case, verdict, renderer,
#                                           line
#   check-shaders.sh --verdict OUT ERR STATUS EXPECTED [LIMIT]
#                                           the record for one harness run whose stdout and
#                                           stderr are in OUT and ERR, its exit status
#                                           STATUS ("timeout" if it was stopped), the
#                                           renderer EXPECTED of the case and the case's
#                                           known limit LIMIT
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/apt-sources.sh"
source "$root/scripts/packages.sh"

release=trixie
cases_table=$root/tests/gpu-drivers/cases.tsv
messages_table=$root/scripts/shader-messages.tsv
support_line="Graficka kartica podrzava GLSL"
# What a case system needs besides what building the program needs.
case_packages=(mesa-drm-shim libgl1-mesa-dri libegl-dev)

# The record of one run (see --verdict). Precedence, worst first: the check itself failed,
# compile-failed, link-failed, replaced, gl-error, warning, ok.
verdict() {
  local out=$1 err=$2 status=$3 expected=$4 limit=${5:-}
  awk -F '\t' -v status="$status" -v expected="$expected" -v limit="$limit" \
      -v support="$support_line" '
    function gl_error_name(code) {
      if (code == "0x0500") return "GL_INVALID_ENUM"
      if (code == "0x0501") return "GL_INVALID_VALUE"
      if (code == "0x0502") return "GL_INVALID_OPERATION"
      if (code == "0x0505") return "GL_OUT_OF_MEMORY"
      return "an error"
    }
    FILENAME == ARGV[1] {
      if ($0 ~ /^#/ || NF < 3) next
      patterns[++npatterns] = $3; kinds[npatterns] = $1
      next
    }
    FILENAME == ARGV[2] {
      if (sub(/^renderer: /, "")) { renderer = $0; next }
      if (sub(/^compile vertex: /, "")) { vertex = $0; next }
      if (sub(/^compile fragment: /, "")) { fragment = $0; next }
      if (sub(/^link: /, "")) { link = $0; next }
      if (sub(/^gl-error: /, "")) { glerror = $0; next }
      if (/^egl: /) { egl = $0; next }
      if ($0 == support || /^(version|glsl): / || /^[ \t]*$/) next
      logs[++nlogs] = $0
      next
    }
    {
      errs[++nerrs] = $0
    }
    function first_log(    i) {
      for (i = 1; i <= nlogs; i++) if (tolower(logs[i]) ~ /error/) return logs[i]
      return nlogs > 0 ? logs[1] : "(the info logs are empty)"
    }
    function driver_line(i) {
      # A line that ends in a colon introduces the next one, which says what went wrong.
      return errs[i] ~ /:[ \t]*$/ && i < nerrs ? errs[i] " " errs[i + 1] : errs[i]
    }
    function emit(verdict, line) {
      gsub(/\t/, " ", line)
      printf "%s\t%s\t%s\n", verdict, renderer == "" ? "-" : renderer, line
      exit
    }
    END {
      replaced = warned = 0
      for (i = 1; i <= nerrs; i++) {
        kind = "warning"
        for (p = 1; p <= npatterns; p++) if (errs[i] ~ patterns[p]) { kind = kinds[p]; break }
        if (kind == "replaced" && !replaced) replaced = i
        if (kind == "warning" && !warned) warned = i
      }
      last_err = nerrs > 0 ? errs[nerrs] : "nothing on stderr"
      # A case whose shim cannot drive its driver, as the table says: shown, not counted.
      if (status == "timeout" && limit != "") emit("known-limit", limit)
      if (renderer == "") {
        if (status == "timeout") emit("check-failed", "no context: timed out; " last_err)
        emit("check-failed", "no context (exit status " status "): " (egl != "" ? egl : last_err))
      }
      if (tolower(renderer) ~ /llvmpipe|softpipe|lavapipe|swrast|zink/)
        emit("check-failed", "the driver fell back to software rendering")
      if (expected != "" && index(renderer, expected) == 0)
        emit("check-failed", "not the renderer of this case: " expected)
      if (status == "timeout") emit("check-failed", "timed out; " last_err)
      # The harness ends with 1 when the pair failed, with 0 when it did not.
      if ((status != 0 && status != 1) || vertex == "" || fragment == "" || link == "" ||
          glerror == "")
        emit("check-failed", "the run broke off (exit status " status "): " last_err)
      if (vertex != "ok" && fragment != "ok") emit("compile-failed (vertex, fragment)", first_log())
      if (vertex != "ok") emit("compile-failed (vertex)", first_log())
      if (fragment != "ok") emit("compile-failed (fragment)", first_log())
      if (link != "ok") emit("link-failed", first_log())
      if (replaced) emit("replaced", driver_line(replaced))
      split(glerror, codes, " ")
      if (glerror != "none") emit("gl-error", "glGetError: " glerror " (" gl_error_name(codes[1]) ")")
      if (warned) emit("warning", driver_line(warned))
      emit("ok", "-")
    }
  ' "$messages_table" "$out" "$err"
}

machine_arch() {
  dpkg --print-architecture
}

# Whether qemu-user can run ARCH's programs here (fresh-debian.sh sets binfmt_misc up).
can_emulate() {
  local emulator
  case "$1" in
    arm64) emulator=qemu-aarch64 ;;
    amd64) emulator=qemu-x86_64 ;;
    *) return 1 ;;
  esac
  [ -e "/proc/sys/fs/binfmt_misc/$emulator" ] || [ -x "/usr/bin/$emulator-static" ]
}

# Whether this machine has Debian 13's drivers and shims itself.
native() {
  [ "$(running_release)" = "$release" ] &&
    dpkg-query -W -f='${Status}' mesa-drm-shim 2>/dev/null | grep -q 'install ok installed'
}

# Builds the harness (and the Intel shim where the table has Intel cases) and prints the
# harness's path. The build folder is kept, so a later check builds nothing.
build_harness() {
  if [ -n "${LUMADEL_SHADER_CHECK_HARNESS:-}" ]; then
    echo "$LUMADEL_SHADER_CHECK_HARNESS"
    return
  fi
  local build=${LUMADEL_SHADER_CHECK_BUILD:-$root/build-shader-check}
  install_missing "${build_packages[@]}" "${case_packages[@]}" >&2 || return 1
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DLUMADEL_BUILD_TESTS=OFF -DLUMADEL_BUILD_BENCHMARK=OFF \
      >"$build.log" 2>&1 || { cat "$build.log" >&2; return 1; }
  fi
  cmake --build "$build" --target lumadel-shader-check -j "$(nproc)" >"$build.log" 2>&1 ||
    { cat "$build.log" >&2; return 1; }
  rm -f "$build.log"
  echo "$build/lumadel-shader-check"
}

# Runs every case of ARCH on this system, all at once, and prints their records in the
# table's order.
run_cases() {
  local arch=$1 folder=$2 harness
  harness=$(build_harness) || return 1
  local work
  work=$(mktemp -d)
  # shellcheck disable=SC2064
  trap "rm -rf '$work'" RETURN
  local name case_arch driver shim variables expected seconds limit library n=0
  # The Intel shim is found, or built, once before the runs start.
  intel_shim_path=
  if awk -F '\t' -v arch="$arch" '$2 == arch && $4 == "libintel_noop_drm_shim.so" { found = 1 }
       END { exit !found }' "$cases_table"; then
    intel_shim_path=$(intel_shim) || return 1
  fi
  while IFS=$'\t' read -r name case_arch driver shim variables expected seconds limit; do
    [[ -z "$name" || "$name" == \#* ]] && continue
    [ "$case_arch" = "$arch" ] || continue
    [ "$variables" != - ] || variables=
    n=$((n + 1))
    printf '%s\t%s\t%s\n' "$name" "${expected#-}" "${limit#-}" > "$work/$n.case"
    library=$(shim_path "$shim")
    if [ ! -f "$library" ]; then
      echo "$library" > "$work/$n.noshim"
      continue
    fi
    (
      cd "$folder"
      status=0
      # Only the shim's GPU: no software renderer asked for, no display, and no shader
      # cache, which would spare a driver the compile that it reports on.
      # shellcheck disable=SC2086
      timeout --kill-after=5 "$seconds" \
        env -u LIBGL_ALWAYS_SOFTWARE -u GALLIUM_DRIVER -u MESA_LOADER_DRIVER_OVERRIDE \
        -u DISPLAY -u WAYLAND_DISPLAY MESA_SHADER_CACHE_DISABLE=true LD_PRELOAD="$library" \
        $variables "$harness" \
        >"$work/$n.out" 2>"$work/$n.err" </dev/null || status=$?
      if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        status=timeout
      fi
      echo "$status" > "$work/$n.status"
    ) 2>/dev/null &
    # As many runs at a time as there are CPUs.
    while [ "$(jobs -pr | wc -l)" -ge "$(nproc)" ]; do
      wait -n || true
    done
  done < "$cases_table"
  wait
  local i
  for ((i = 1; i <= n; i++)); do
    IFS=$'\t' read -r name expected limit < "$work/$i.case"
    printf '%s\t' "$name"
    if [ -f "$work/$i.noshim" ]; then
      printf 'check-failed\t-\tno shim library %s\n' "$(cat "$work/$i.noshim")"
      continue
    fi
    verdict "$work/$i.out" "$work/$i.err" "$(cat "$work/$i.status")" "$expected" "$limit"
  done
}

# The path of a shim library of the table: mesa-drm-shim's, or the Intel one that no
# package ships (intel_shim_path).
shim_path() {
  local packaged=/usr/lib/$(gcc -dumpmachine 2>/dev/null || echo "$(uname -m)-linux-gnu")/$1
  if [ -f "$packaged" ]; then
    echo "$packaged"
  elif [ "$1" = libintel_noop_drm_shim.so ]; then
    echo "${intel_shim_path:-}"
  else
    echo "$packaged"
  fi
}

# The Intel shim: LUMADEL_INTEL_SHIM, or the one that scripts/build-intel-shim.sh builds
# from the release's Mesa source, once.
intel_shim() {
  if [ -n "${LUMADEL_INTEL_SHIM:-}" ]; then
    echo "$LUMADEL_INTEL_SHIM"
  else
    bash "$root/scripts/build-intel-shim.sh" | tail -n 1
  fi
}

case "${1:-}" in
  --verdict)
    shift
    verdict "$@"
    exit 0
    ;;
  --cases)
    run_cases "$2" "$(realpath "$3")"
    exit 0
    ;;
esac

refresh= arches=(amd64 arm64)
while [ $# -gt 0 ]; do
  case "$1" in
    --refresh) refresh=yes; shift ;;
    --arch) arches=("$2"); shift 2 ;;
    -*) echo "check-shaders.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
folder=$(realpath "${1:-$root/data}")
for file in toon-vert.txt toon-frag.txt; do
  [ -f "$folder/$file" ] || { echo "check-shaders.sh: no $file in $folder" >&2; exit 2; }
done

cache=${XDG_CACHE_HOME:-$HOME/.cache}/lumadel
records=$(mktemp)
stage=$(mktemp -d)
trap 'rm -rf "$records" "$stage"' EXIT
notes=()

# The cases of ARCH in the kept Debian 13 system of that architecture: the repository's
# files and the pair go in, the records come out.
run_in_system() {
  local arch=$1 system=$cache/debian-$release-$arch
  # The repository's files are copied on to a folder that the system keeps, with the builds
  # (the harness's, the Intel shim's) beside them.
  local kept=/var/cache/lumadel-shader-check
  [ "$(id -u)" -eq 0 ] || { notes+=("$arch: not run (making the Debian 13 system needs root)"); return; }
  [ -z "$refresh" ] || rm -rf --one-file-system "$system"
  if [ ! -d "$stage/lumadel" ]; then
    mkdir -p "$stage/lumadel" "$stage/shaders"
    (cd "$root" && git ls-files -co --exclude-standard -z | tar --null -cf - -T -) |
      tar -C "$stage/lumadel" -xf -
    cp "$folder/toon-vert.txt" "$folder/toon-frag.txt" "$stage/shaders/"
  fi
  local arch_option=()
  [ "$arch" = "$(machine_arch)" ] || arch_option=(--arch "$arch")
  local packages
  packages=$(IFS=,; echo "${build_packages[*]},${case_packages[*]}")
  [ -f "$system/complete" ] || echo "Making the Debian 13 system for the $arch cases in $system (once)" >&2
  mkdir -p "$cache"
  # Once a day, the system's Mesa is brought up to the release's own (the Intel shim is
  # rebuilt when the drivers' version changes); with no network the check goes on as it is.
  local update=:
  if [ -z "$(find "$system/mesa-checked" -mtime -1 2>/dev/null)" ]; then
    update='{ apt-get -qq update && apt-get -qq -y dist-upgrade >/dev/null && touch /out/updated ||
      echo "check-shaders.sh: the system could not be brought up to date" >&2; }'
  fi
  rm -rf "$stage/out"
  mkdir -p "$stage/out"
  # What the system prints goes to stderr; the records come out through /out.
  flock "$cache/.lock" bash "$root/scripts/fresh-debian.sh" "$release" "${arch_option[@]}" \
    --keep "$system" --include "$packages" --in "$stage/lumadel" --in "$stage/shaders" \
    --out "$stage/out" -- \
    bash -c "$update && mkdir -p $kept && cp -a /in/lumadel/. $kept/ &&
      bash $kept/scripts/check-shaders.sh --cases $arch /in/shaders > /out/records" >&2 ||
    return 1
  cat "$stage/out/records" >> "$records"
  [ ! -f "$stage/out/updated" ] || touch "$system/mesa-checked"
}

for arch in "${arches[@]}"; do
  awk -F '\t' -v arch="$arch" '$1 !~ /^#/ && $2 == arch { found = 1 } END { exit !found }' \
    "$cases_table" || continue
  # A build or a system that fails is the check's own failure, told apart from a verdict.
  if [ "$arch" = "$(machine_arch)" ] && native; then
    run_cases "$arch" "$folder" >> "$records" ||
      { echo "check-shaders.sh: the $arch cases could not run" >&2; exit 3; }
  elif [ "$arch" = "$(machine_arch)" ] || can_emulate "$arch"; then
    run_in_system "$arch" ||
      { echo "check-shaders.sh: the $arch cases could not run" >&2; exit 3; }
  else
    notes+=("$arch: not run (this machine cannot run $arch programs; qemu-user-static can)")
  fi
done

awk -F '\t' -v notes="$([ ${#notes[@]} -eq 0 ] || printf '%s; ' "${notes[@]}")" '
  { printf "%-18s %-33s %-44s %s\n", $1, $2, "[" $3 "]", $4; n++; count[$2]++
    if ($2 == "check-failed") broken = 1
    else if ($2 != "ok" && $2 != "warning" && $2 != "known-limit") failed = 1 }
  END {
    summary = sprintf("%d cases:", n)
    split("ok warning known-limit replaced gl-error link-failed compile-failed check-failed",
          order, " ")
    for (i = 1; i <= 8; i++) {
      total = 0
      for (v in count) if (index(v, order[i]) == 1) total += count[v]
      if (total > 0) summary = summary sprintf(" %d %s,", total, order[i])
    }
    sub(/,$/, "", summary)
    if (notes != "") { sub(/; $/, "", notes); summary = summary "; " notes }
    print summary
    exit broken ? 3 : failed ? 1 : n == 0 ? 3 : 0
  }
' "$records"
