"""Reads what bench/gpu_shader_stats.cpp printed on a GL driver (its renderer line and the
driver's GL_KHR_debug messages) and gives the instructions and registers of the frame's
vertex and fragment shaders: the last shader of each stage that the build and the frames
compiled (the one in use), the driver's own shaders for the clear left out; registers as
the driver counts them. The drivers' own messages (which form each prints, the driver
table says: drivers.py):
  radeonsi  Shader Stats: SGPRS: 40 VGPRS: 16 ... (VS, W32), after its disassembly, whose
            instruction lines are counted (the shader's main part)
  r600      VS shader: 82 dw, 4 gprs, 10 alu_groups, 0 loops, 4 cf, 1 stack
            (instructions: ALU instruction groups and control-flow instructions)
  r300      VS shader: 11 inst, ..., 2 temps, ...
  nouveau   type: 0, local: 0, shared: 0, gpr: 8, inst: 43, ... (type 0 VS, 4 FS)
  iris      FS SIMD8 shader: 37 inst, ... (no register count; of the widths that a shader
            is compiled for, the narrowest)
  crocus    the same, or VS vec4 shader: 37 inst, ...
  v3d, vc4  MESA_SHADER_VERTEX shader: 30 inst, ..., 8 max-temps, ... (the binning and
            coordinate shaders left out)
  freedreno VERT shader: 30 inst, ..., 2 full, ... (full registers; the binning pass's
            BVERT left out)
  panfrost  MESA_SHADER_FRAGMENT shader: 12 inst, ... (Midgard: N registers); from Bifrost
            on the vertex shader is MESA_SHADER_POSITION and _VARYING, summed"""

import re

import drivers

STAGE_NAMES = {"VS": "vs", "VERT": "vs", "MESA_SHADER_VERTEX": "vs", "FS": "fs", "PS": "fs",
                "FRAG": "fs", "MESA_SHADER_FRAGMENT": "fs", "MESA_SHADER_POSITION": "position",
                "MESA_SHADER_VARYING": "varying"}


def _after(text, label):
    """The number right after LABEL, or None."""
    i = text.find(label)
    if i < 0:
        return None
    match = re.match(r"[+-]?\d+", text[i + len(label):].lstrip())
    return int(match.group()) if match else 0


def _before(text, label):
    """The number right before LABEL, or None."""
    i = text.find(label)
    if i < 0:
        return None
    match = re.search(r"(\d*)$", text[:i])
    return int(match.group(1)) if match.group(1) else 0


def _radeonsi(t, keep, listed):
    if t.startswith("Shader Stats: SGPRS:"):
        stage = "vs" if "(VS," in t else "fs" if "(PS," in t else None
        if stage:
            keep(stage, 0, listed, f"{_after(t, 'SGPRS: ')} S + {_after(t, 'VGPRS: ')} V")


def _r600(t, keep, _listed):
    if re.match(r"(VS|FS|PS) shader: \d+ dw,", t):
        keep("vs" if t.startswith("VS") else "fs", 0,
             _before(t, " alu_groups") + _before(t, " cf"), str(_before(t, " gprs")))


def _inst(t, keep, _listed):
    """r300, v3d, vc4, freedreno, panfrost, lima: "STAGE shader: N inst, ..." and the
    driver's own register count, if any."""
    if re.match(r"[A-Z_]+ shader: \d+ inst,", t):
        stage = STAGE_NAMES.get(t.split(" ")[0])
        registers = None
        for label in (" temps", " max-temps", " full", " registers"):
            registers = _before(t, label)
            if registers is not None:
                break
        if stage:
            keep(stage, 0, _before(t, " inst"), "-" if registers is None else str(registers))


def _nouveau(t, keep, _listed):
    if re.match(r"type: \d+, local:", t):
        kind = _after(t, "type: ")
        if kind in (0, 4):
            keep("vs" if kind == 0 else "fs", 0, _after(t, "inst: "), str(_after(t, "gpr: ")))


def _intel(t, keep, _listed):
    if re.match(r"(VS|FS) (SIMD\d+|vec4) shader: \d+ inst", t):
        width = 4 if "vec4" in t else _after(t, "SIMD")
        keep("vs" if t.startswith("VS") else "fs", width, _before(t, " inst"), "-")


# Each form of statistics message, by the name that the driver table gives it: a reader of
# one message, which keeps what it counts with keep(stage, width, instructions, registers);
# LISTED is the count of instruction lines of the disassembly that came last.
FORMS = {"radeonsi": _radeonsi, "r600": _r600, "inst": _inst, "nouveau": _nouveau,
         "intel": _intel}


def renderer(out):
    """The GL_RENDERER that the tool's output OUT reports ("renderer" and a tab), the last
    such line; "" without one."""
    found = ""
    for line in out.splitlines():
        if line.startswith("renderer\t"):
            found = line.split("\t", 1)[1]
    return found


def shader_stats(lines, driver=None):
    """{"vs": (instructions, registers), "fs": (...)} for the stages the driver reported;
    registers a string ("8", "40 S + 16 V") or "-" where the driver counts none. DRIVER:
    read its own form alone (none for a driver of no known form); without, every form."""
    if driver is None:
        forms = list(FORMS.values())
    else:
        form = drivers.get(driver).stats
        forms = [FORMS[form]] if form else []
    stages = {}  # stage -> {width: (instructions, registers)}

    def keep(stage, width, instructions, registers):
        stages.setdefault(stage, {})[width] = (instructions, registers)

    listing = False
    listed = 0
    for line in lines:
        fields = line.rstrip("\n").split("\t", 2)
        if len(fields) < 3 or fields[0] != "message" or fields[1] == "clear":
            continue
        t = fields[2]
        if t == "Shader Disassembly Begin":
            listing, listed = True, 0
            continue
        if t == "Shader Disassembly End":
            listing = False
            continue
        if listing:
            if re.match(r"[ \t]+[a-z]", t):
                listed += 1
            continue
        for form in forms:
            form(t, keep, listed)
    # Mali from Bifrost on splits the vertex shader in two: positions, then varyings.
    if "vs" not in stages and "position" in stages:
        keep("vs", 0, stages["position"][0][0] + stages.get("varying", {0: (0, "-")})[0][0], "-")
    result = {}
    for stage in ("vs", "fs"):
        if stage in stages:
            result[stage] = stages[stage][min(stages[stage])]
    return result
