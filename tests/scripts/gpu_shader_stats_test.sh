#!/usr/bin/env bash
# stats_of on what the GPU shader statistics tool printed on each driver (cut short): the
# counts it takes from each driver's own form, the shaders it leaves out (the clear's,
# binning and coordinate passes, superseded variants, wider SIMD widths) and nothing when a
# driver reports nothing.
set -euo pipefail
source "$(dirname "$0")/../../scripts/gpu-shader-stats.sh"
failures=0
tab=$'\t'

# check NAME EXPECTED: the tool's lines on standard input, message lines written with "|"
# for the tool's tabs.
check() {
  local name=$1 expected=$2 actual
  actual=$(tr '|' '\t' | stats_of)
  if [ "$actual" != "$expected" ]; then
    echo "FAIL $name"
    diff <(echo "$expected") <(echo "$actual") || true
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# radeonsi with LLVM: the disassembly's instruction lines (tab-indented; labels are not)
# count, the clear's shader does not.
check radeonsi-llvm "vs${tab}3${tab}40 S + 16 V
fs${tab}2${tab}16 S + 8 V" <<'EOT'
renderer|AMD Radeon RX 6800 (radeonsi, navi21, LLVM 19.1.7)
message|clear|Shader Disassembly Begin
message|clear|main:
message|clear||v_mov_b32_e32 v0, 0
message|clear|Shader Disassembly End
message|clear|Shader Stats: SGPRS: 16 VGPRS: 4 Code Size: 32 LDS: 0 (PS, W64)
message|build|Shader Disassembly Begin
message|build|main:
message|build|BB0_0:
message|build||s_mov_b32 exec_lo, -1                 ; BEFE03C1
message|build||v_mbcnt_lo_u32_b32 v2, -1, 0          ; D7650002 000100C1
message|build|BB0_2:
message|build||s_endpgm                              ; BF810000
message|build|Shader Disassembly End
message|build|Shader Stats: SGPRS: 40 VGPRS: 16 Code Size: 452 LDS: 0 Max Waves: 16 (VS, W32)
message|build|Shader Disassembly Begin
message|build|main:
message|build||v_interp_p1_f32_e32 v0, v2, attr0.x   ; C8000002
message|build||v_cmp_lt_f32_e32 vcc, 0x3e4ccccd, v0  ; 7C0200FF 3E4CCCCD
message|build|Shader Disassembly End
message|build|Shader Stats: SGPRS: 16 VGPRS: 8 Code Size: 156 LDS: 0 Max Waves: 16 (PS, W64)
EOT

# radeonsi with ACO: its listing after lowering to hardware instructions, comments left out.
check radeonsi-aco "vs${tab}3${tab}48 S + 20 V" <<'EOT'
message|frames|Shader Disassembly Begin
message|frames|Shader disassembly is not supported in the current configuration, falling back to print
message|frames|After lowering to hw instructions:
message|frames|ACO shader stage: SW (VS), HW (VERTEX_SHADER)
message|frames|BB0
message|frames|/* logical preds: / linear preds: / kind: uniform, top-level, */
message|frames||s_setprio imm:3
message|frames|| s1: %0:s[9] = s_mov_b32 0
message|frames|| v3: %7:v[1-3] = buffer_load_format_xyz %6:s[8-11], %3:v[0], 0 idxen
message|frames|Shader Disassembly End
message|frames|Shader Stats: SGPRS: 48 VGPRS: 20 Code Size: 352 LDS: 0 (VS, W64)
EOT

# r600: ALU instruction groups and control-flow instructions; the fragment shader built
# again for the draw counts once, as its last variant.
check r600 "vs${tab}14${tab}4
fs${tab}8${tab}2" <<'EOT'
message|clear|FS shader: 12 dw, 1 gprs, 1 alu_groups, 0 loops, 2 cf, 0 stack
message|build|VS shader: 82 dw, 4 gprs, 10 alu_groups, 0 loops, 4 cf, 1 stack
message|build|FS shader: 44 dw, 3 gprs, 5 alu_groups, 0 loops, 2 cf, 0 stack
message|frames|FS shader: 50 dw, 2 gprs, 6 alu_groups, 0 loops, 2 cf, 0 stack
EOT

check r300 "vs${tab}14${tab}2
fs${tab}1${tab}1" <<'EOT'
message|clear|VS shader: 2 inst, 0 vinst, 0 sinst, 0 predicate, 0 flowcontrol, 0 loops, 0 tex, 0 presub, 0 omod, 1 temps, 0 consts, 0 lits, 2 cycles
message|frames|FS shader: 1 inst, 1 vinst, 1 sinst, 0 predicate, 0 flowcontrol, 0 loops, 0 tex, 0 presub, 0 omod, 1 temps, 0 consts, 0 lits, 1 cycles
message|frames|VS shader: 14 inst, 0 vinst, 0 sinst, 0 predicate, 0 flowcontrol, 0 loops, 0 tex, 0 presub, 0 omod, 2 temps, 10 consts, 0 lits, 14 cycles
EOT

# nouveau: type 0 is the vertex shader, 4 the fragment shader.
check nouveau "vs${tab}43${tab}8
fs${tab}29${tab}8" <<'EOT'
message|build|type: 4, local: 0, shared: 0, gpr: 8, inst: 29, bytes: 272, cached: 1181
message|build|type: 0, local: 0, shared: 0, gpr: 8, inst: 43, bytes: 400, cached: 2089
EOT

# iris: of a fragment shader's SIMD widths the narrowest, whatever the order; no registers.
check iris "vs${tab}42${tab}-
fs${tab}18${tab}-" <<'EOT'
message|build|VS SIMD8 shader: 42 inst, 0 loops, 163 cycles, 0:0 spills:fills, 2 sends, scheduled with mode top-down
message|build|SIMD32 shader inefficient
message|build|FS SIMD16 shader: 20 inst, 0 loops, 138 cycles, 0:0 spills:fills, 1 sends
message|build|FS SIMD8 shader: 18 inst, 0 loops, 106 cycles, 0:0 spills:fills, 1 sends
EOT

check crocus-vec4 "vs${tab}26${tab}-
fs${tab}28${tab}-" <<'EOT'
message|frames|FS SIMD8 shader: 28 inst, 0 loops, 0 cycles, 0:0 spills:fills, 1 sends
message|frames|VS vec4 shader: 26 inst, 0 loops, 0 cycles, 0:0 spills:fills, 2 sends
EOT

# v3d: the binning pass's vertex shader left out.
check v3d "vs${tab}30${tab}8
fs${tab}12${tab}4" <<'EOT'
message|frames|MESA_SHADER_FRAGMENT shader: 12 inst, 4 threads, 0 loops, 3 uniforms, 4 max-temps, 0:0 spills:fills, 0 sfu-stalls, 12 inst-and-stalls, 2 nops
message|frames|MESA_SHADER_VERTEX shader: 30 inst, 4 threads, 0 loops, 20 uniforms, 8 max-temps, 0:0 spills:fills, 1 sfu-stalls, 31 inst-and-stalls, 5 nops
message|frames|MESA_SHADER_VERTEX_BIN shader: 20 inst, 4 threads, 0 loops, 12 uniforms, 6 max-temps, 0:0 spills:fills, 0 sfu-stalls, 20 inst-and-stalls, 3 nops
EOT

# freedreno: full registers; the binning pass's vertex shader left out.
check freedreno "vs${tab}31${tab}3
fs${tab}9${tab}2" <<'EOT'
message|frames|VERT shader: 31 inst, 10 nops, 21 non-nops, 4 mov, 0 cov, 40 dwords, 0 last-baryf, 0 last-helper, 0 half, 3 full, 16 constlen, 0 cat0
message|frames|BVERT shader: 20 inst, 6 nops, 14 non-nops, 2 mov, 0 cov, 24 dwords, 0 last-baryf, 0 last-helper, 0 half, 2 full, 16 constlen, 0 cat0
message|frames|FRAG shader: 9 inst, 2 nops, 7 non-nops, 3 mov, 0 cov, 12 dwords, 3 last-baryf, 3 last-helper, 1 half, 2 full, 4 constlen, 0 cat0
EOT

# panfrost from Bifrost on: the vertex shader's position and varying parts, summed.
check panfrost-bifrost "vs${tab}35${tab}-
fs${tab}10${tab}-" <<'EOT'
message|frames|MESA_SHADER_FRAGMENT shader: 10 inst, 6 tuples, 3 clauses, 1.0 cycles, 0.5 arith, 0 texture, 0.1 vary, 0 ldst, 8 quadwords, 2 threads, 0 loops, 0:0 spills:fills
message|frames|MESA_SHADER_POSITION shader: 25 inst, 14 tuples, 4 clauses, 2.0 cycles, 1.5 arith, 0 texture, 0 vary, 0.5 ldst, 14 quadwords, 2 threads, 0 loops, 0:0 spills:fills
message|frames|MESA_SHADER_VARYING shader: 10 inst, 6 tuples, 2 clauses, 1.0 cycles, 0.5 arith, 0 texture, 0 vary, 0.3 ldst, 6 quadwords, 2 threads, 0 loops, 0:0 spills:fills
EOT

check panfrost-midgard "vs${tab}40${tab}6
fs${tab}8${tab}2" <<'EOT'
message|frames|MESA_SHADER_FRAGMENT shader: 8 inst, 4 bundles, 10 quadwords, 2 registers, 4 threads, 0 loops, 0:0 spills:fills
message|frames|MESA_SHADER_VERTEX shader: 40 inst, 20 bundles, 30 quadwords, 6 registers, 2 threads, 0 loops, 0:0 spills:fills
EOT

# A driver that reports nothing on its shaders, and one that reports only the clear's.
check silent "" <<'EOT'
renderer|NV40
EOT
check clear-only "" <<'EOT'
message|clear|VS shader: 2 inst, 0 vinst, 0 sinst, 0 predicate, 0 flowcontrol, 0 loops, 0 tex, 0 presub, 0 omod, 1 temps, 0 consts, 0 lits, 2 cycles
EOT

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
