#!/usr/bin/env bash
# check-shaders.sh's verdict for one case, from fixture reports of the harness (stdout) and
# of the driver (stderr) such as Mesa 25's drivers give: which verdict wins, which log line
# explains it, that driver messages count and that none is dropped, and that a software
# renderer or a broken run fails the check itself. Needs no GPU driver.
set -euo pipefail
check=$(dirname "$0")/../../scripts/check-shaders.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# The harness's lines for a pair that compiled and linked with no GL error.
clean='renderer: ATI R420
version: 2.1 Mesa 25.0.7-2+deb13u1
glsl: 1.20
Graficka kartica podrzava GLSL
compile vertex: ok
compile fragment: ok
link: ok
gl-error: none'

# expect NAME STDOUT STDERR STATUS EXPECTED_RENDERER VERDICT LINE [LIMIT]
expect() {
  local name=$1 verdict=$6 line=$7 limit=${8:-} actual expected
  printf '%s\n' "$2" > "$work/out"
  if [ -n "$3" ]; then printf '%s\n' "$3" > "$work/err"; else : > "$work/err"; fi
  actual=$(bash "$check" --verdict "$work/out" "$work/err" "$4" "$5" "$limit")
  expected="$verdict"$'\t'"$(sed -n 's/^renderer: //p' <<< "$2" | grep . || echo -)"$'\t'"$line"
  if [ "$actual" != "$expected" ]; then
    echo "FAIL $name"
    diff <(echo "$expected") <(echo "$actual") || true
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

expect "a clean run is ok" "$clean" "" 0 "R420" ok -

expect "drm-shim's own lines are not about the shader" "$clean" \
  'DRM_IOCTL_GET_CAP: unhandled 0x10
DRM_SHIM: unhandled core DRM ioctl 0x3C (0xc01064ab)
Unknown drm_i915_query_item id=5
Unknown DRM_IOCTL_V3D_GET_PARAM 13
Using GC2000 as shim gpu' 0 "R420" ok -

expect "a dummy fragment shader is replaced, with the compiler's reason" "$clean" \
  'r300 FP: Compiler Error:
Too many ALU instructions used: 1280, max: 512.
Using a dummy shader instead.' 0 "R420" replaced \
  "r300 FP: Compiler Error: Too many ALU instructions used: 1280, max: 512."

expect "skipped draws are replaced" "$clean" \
  'r300 VP: Cannot translate a shader. Corresponding draws will be skipped.' 0 "" replaced \
  "r300 VP: Cannot translate a shader. Corresponding draws will be skipped."

expect "a dummy shader after a warning is still replaced" "$clean" \
  'MESA: warning: r300: WARNING: Shader is trying to use derivatives, but the hardware doesn'"'"'t support it. Expect possible misrendering (it'"'"'s not a bug, do not report it).
Failed to compile FS prog 3/1 with any strategy.' 0 "" replaced \
  "Failed to compile FS prog 3/1 with any strategy."

expect "possible misrendering is a warning" "$clean" \
  'MESA: warning: r300: WARNING: Shader is trying to use derivatives, but the hardware doesn'"'"'t support it. Expect possible misrendering (it'"'"'s not a bug, do not report it).' \
  0 "" warning \
  "MESA: warning: r300: WARNING: Shader is trying to use derivatives, but the hardware doesn't support it. Expect possible misrendering (it's not a bug, do not report it)."

expect "an unknown driver message is shown as a warning, not dropped" "$clean" \
  'DRM_IOCTL_GET_CAP: unhandled 0x10
lima: something new about the shader' 0 "" warning "lima: something new about the shader"

expect "a failed vertex compile names the stage and the first error" \
  'renderer: NV40
Graficka kartica podrzava GLSL
0:1(10): warning: extension used
0:1(10): error: GLSL 1.30 is not supported. Supported versions are: 1.10, 1.20, and 1.00 ES

error: linking with uncompiled shader
compile vertex: failed
compile fragment: ok
link: failed
gl-error: 0x0502' '' 1 "NV40" "compile-failed (vertex)" \
  "0:1(10): error: GLSL 1.30 is not supported. Supported versions are: 1.10, 1.20, and 1.00 ES"

expect "a failed fragment compile names its stage" \
  'renderer: NV40
0:4(20): error: `undeclaredColor'"'"' undeclared
compile vertex: ok
compile fragment: failed
link: failed
gl-error: 0x0502' '' 0 "" "compile-failed (fragment)" "0:4(20): error: \`undeclaredColor' undeclared"

expect "both stages failing names both" \
  'renderer: NV40
0:5(31): error: `undeclaredScale'"'"' undeclared
0:4(20): error: `undeclaredColor'"'"' undeclared
compile vertex: failed
compile fragment: failed
link: failed
gl-error: 0x0502' 'r300 FP: Cannot translate a shader. Using a dummy shader instead.' 0 "" \
  "compile-failed (vertex, fragment)" "0:5(31): error: \`undeclaredScale' undeclared"

expect "a failed link shows the linker's error" \
  'renderer: NV40
Graficka kartica podrzava GLSL
error: fragment shader uses too many input components (48 > 32)
compile vertex: ok
compile fragment: ok
link: failed
gl-error: 0x0502' '' 0 "" link-failed "error: fragment shader uses too many input components (48 > 32)"

expect "a failure with empty logs says so" \
  'renderer: NV40
compile vertex: ok
compile fragment: ok
link: failed
gl-error: none' '' 0 "" link-failed "(the info logs are empty)"

expect "a GL error alone is named, the first of several" \
  'renderer: NV40
compile vertex: ok
compile fragment: ok
link: ok
gl-error: 0x0502 0x0501' '' 1 "" gl-error "glGetError: 0x0502 0x0501 (GL_INVALID_OPERATION)"

expect "a GL error beside a dummy shader: replaced" \
  'renderer: NV40
compile vertex: ok
compile fragment: ok
link: ok
gl-error: 0x0501' 'nvc0_program_translate:659 - shader translation failed: -1' 0 "" replaced \
  "nvc0_program_translate:659 - shader translation failed: -1"

expect "llvmpipe is a failure of the check, never ok" \
  'renderer: llvmpipe (LLVM 19.1.7, 256 bits)
compile vertex: ok
compile fragment: ok
link: ok
gl-error: none' '' 0 "" check-failed "the driver fell back to software rendering"

expect "another GPU's renderer fails the check" "$clean" '' 0 "RV515" check-failed \
  "not the renderer of this case: RV515"

expect "a run with no context fails the check, with the driver's last word" '' \
  'EE r600_pipe_common.c:1234 r600_common_screen_init - bad chip
Aborting...' 134 "" check-failed "no context (exit status 134): Aborting..."

expect "a run with no context fails the check, with the harness's word" \
  'egl: eglInitialize failed (0x3001)' 'MESA-LOADER: failed to open radeonsi' 2 "" check-failed \
  "no context (exit status 2): egl: eglInitialize failed (0x3001)"

expect "a run that hangs fails the check" 'renderer: Mali450
Graficka kartica podrzava GLSL' '' timeout "Mali450" check-failed "timed out; nothing on stderr"

expect "a known limit that runs out of time is shown as such" '' '' timeout "Mali450" \
  known-limit "hangs in poll after the last swap" "hangs in poll after the last swap"

expect "a known limit that runs through gets its verdict" "$clean" '' 0 "R420" ok - \
  "hangs in poll after the last swap"

expect "a harness that stops before its report fails the check" 'renderer: NV40
Nema podrske za GLSL' '' 1 "" check-failed "the run broke off (exit status 1): nothing on stderr"

expect "a run that crashes after the link fails the check" 'renderer: NV40
compile vertex: ok
compile fragment: ok
link: ok' 'Segmentation fault' 139 "" check-failed \
  "the run broke off (exit status 139): Segmentation fault"

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
