# Sourced by scripts/bench-gpu.sh: stats_of reads what bench/gpu_shader_stats.cpp prints on
# a GL driver (its renderer line and the driver's GL_KHR_debug messages) and prints "vs",
# the instructions and the registers of the frame's vertex shader, and "fs" with the
# fragment shader's, tab-separated: the last shader of each stage that the build and the
# frames compiled (the one in use), the driver's own shaders for the clear left out;
# registers as the driver counts them. The drivers' own messages:
#   radeonsi  Shader Stats: SGPRS: 40 VGPRS: 16 ... (VS, W32), after its disassembly, whose
#             instruction lines are counted (the shader's main part)
#   r600      VS shader: 82 dw, 4 gprs, 10 alu_groups, 0 loops, 4 cf, 1 stack
#             (instructions: ALU instruction groups and control-flow instructions)
#   r300      VS shader: 11 inst, ..., 2 temps, ...
#   nouveau   type: 0, local: 0, shared: 0, gpr: 8, inst: 43, ... (type 0 VS, 4 FS)
#   iris      FS SIMD8 shader: 37 inst, ... (no register count; of the widths that a
#             shader is compiled for, the narrowest)
#   crocus    the same, or VS vec4 shader: 37 inst, ...
#   v3d, vc4  MESA_SHADER_VERTEX shader: 30 inst, ..., 8 max-temps, ... (the binning and
#             coordinate shaders left out)
#   freedreno VERT shader: 30 inst, ..., 2 full, ... (full registers; the binning pass's
#             BVERT left out)
#   panfrost  MESA_SHADER_FRAGMENT shader: 12 inst, ... (Midgard: N registers); from
#             Bifrost on the vertex shader is MESA_SHADER_POSITION and _VARYING, summed
stats_of() {
  awk -F'\t' '
    function after(text, label,    i) {
      i = index(text, label)
      return i ? substr(text, i + length(label)) + 0 : ""
    }
    function before(text, label,    i, head) {
      i = index(text, label)
      if (!i) return ""
      head = substr(text, 1, i - 1)
      sub(/.*[^0-9]/, "", head)
      return head + 0
    }
    function keep(stage, width, instructions, registers) {
      if (!((stage, width) in count)) widths[stage] = widths[stage] " " width
      count[stage, width] = instructions
      regs[stage, width] = registers
    }
    $1 != "message" || $2 == "clear" { next }
    # The text, leading tabs and all.
    { t = substr($0, length($1) + length($2) + 3) }
    t == "Shader Disassembly Begin" { listing = 1; lines = 0; next }
    t == "Shader Disassembly End" { listing = 0; next }
    listing { if (t ~ /^[ \t]+[a-z]/) lines++; next }
    t ~ /^Shader Stats: SGPRS:/ {
      stage = t ~ /\(VS,/ ? "vs" : t ~ /\(PS,/ ? "fs" : ""
      if (stage != "") keep(stage, 0, lines, after(t, "SGPRS: ") " S + " after(t, "VGPRS: ") " V")
      next
    }
    t ~ /^(VS|FS|PS) shader: [0-9]+ dw,/ {
      keep(t ~ /^VS/ ? "vs" : "fs", 0, before(t, " alu_groups") + before(t, " cf"), before(t, " gprs"))
      next
    }
    t ~ /^[A-Z_]+ shader: [0-9]+ inst,/ {
      name = substr(t, 1, index(t, " ") - 1)
      stage = name ~ /^(VS|VERT|MESA_SHADER_VERTEX)$/ ? "vs" : \
              name ~ /^(FS|PS|FRAG|MESA_SHADER_FRAGMENT)$/ ? "fs" : \
              name == "MESA_SHADER_POSITION" ? "position" : \
              name == "MESA_SHADER_VARYING" ? "varying" : ""
      registers = before(t, " temps")
      if (registers == "") registers = before(t, " max-temps")
      if (registers == "") registers = before(t, " full")
      if (registers == "") registers = before(t, " registers")
      if (registers == "") registers = "-"
      if (stage != "") keep(stage, 0, before(t, " inst"), registers)
      next
    }
    t ~ /^type: [0-9]+, local:/ {
      type = after(t, "type: ")
      if (type == 0 || type == 4) keep(type == 0 ? "vs" : "fs", 0, after(t, "inst: "), after(t, "gpr: "))
      next
    }
    t ~ /^(VS|FS) (SIMD[0-9]+|vec4) shader: [0-9]+ inst/ {
      width = t ~ /vec4/ ? 4 : after(t, "SIMD")
      keep(t ~ /^VS/ ? "vs" : "fs", width, before(t, " inst"), "-")
      next
    }
    END {
      # Mali from Bifrost on splits the vertex shader in two: positions, then varyings.
      if (!("vs" in widths) && ("position" in widths)) {
        keep("vs", 0, count["position", 0] + count["varying", 0], "-")
      }
      for (s = 0; s < 2; s++) {
        stage = s ? "fs" : "vs"
        if (widths[stage] == "") continue
        n = split(widths[stage], list, " ")
        narrowest = list[1]
        for (i = 2; i <= n; i++) if (list[i] + 0 < narrowest + 0) narrowest = list[i]
        print stage "\t" count[stage, narrowest] "\t" regs[stage, narrowest]
      }
    }'
}
