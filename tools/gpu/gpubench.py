"""The GPU benchmark's table: for each case, the instructions and registers of the toon
program's shaders beside those the driver generates for the lit fixed-function reference,
as bench/gpu_shader_stats.cpp reads them from the driver, in Markdown."""

import gpucases
import shaderstats

# What each driver's figures count.
UNITS = {
    "radeonsi": "instructions of the main part; SGPRs + VGPRs",
    "r600": "ALU instruction groups + control-flow instructions; GPRs",
    "r300": "instructions; temporaries",
    "nouveau": "instructions; GPRs",
    "iris": "instructions at the narrowest SIMD width; no register count",
    "crocus": "instructions at the narrowest SIMD width, vertex shaders in vec4 mode on some "
              "chips; no register count",
    "v3d": "QPU instructions; most temporaries live at once",
    "vc4": "QPU instructions; most temporaries live at once",
    "freedreno": "instructions; full-precision registers",
    "panfrost": "instructions (from Bifrost on, the vertex shader's position and varying parts "
                "summed); registers on Midgard only",
    "lima": "instructions; no register count",
}

# Drivers that report their shaders only when asked to.
DEBUG = {"radeonsi": {"radeonsi_debug_disassembly": "true"}, "v3d": {"V3D_DEBUG": "shaderdb"},
         "vc4": {"VC4_DEBUG": "shaderdb"}, "freedreno": {"FD_MESA_DEBUG": "shaderdb"}}
# Under drm-shim the radeon winsys's submission thread hangs a run now and then (about one
# in thirty): its drivers submit from the calling thread.
SETTINGS = {"r300": {"RADEON_THREAD": "0"}, "r600": {"RADEON_THREAD": "0"}}

HEADER = ("| Case | Renderer | Toon VS | Toon FS | Toon VS + FS | Fixed-function VS "
          "| Fixed-function FS | Fixed-function VS + FS | Toon registers VS / FS "
          "| Fixed-function registers VS / FS | Goal: toon ≤ fixed-function |\n"
          "|---|---|---|---|---|---|---|---|---|---|---|")


def _row(*cells):
    row = "| " + " | ".join(cells) + " |"
    while "|  |" in row:
        row = row.replace("|  |", "| |")  # an empty cell as "| |"
    return row


def stats_run(case, tool, kind, cwd, more=None):
    """The tool on CASE with its driver forced, so that a driver that cannot use the shim
    fails rather than EGL falling back to llvmpipe; the threaded context off, since it drops
    the synchronous debug callback. MORE: other variables of the run (NAME: VALUE)."""
    extra = {"GALLIUM_THREAD": "0", **SETTINGS.get(case.driver, {}), **DEBUG.get(case.driver, {}),
             **(more or {})}
    return gpucases.run(case, [tool, kind], cwd=cwd, extra=extra, force_driver=True)


def bench_row(case, toon, lit):
    """The table's row for CASE from the runs TOON and LIT (gpucases.Run)."""
    empty = [""] * 9
    status = next((r.status for r in (lit, toon) if r.status != 0), 0)
    shown = 124 if status == "timeout" else status  # as timeout(1) says it
    if not case.shim_path().is_file():
        return _row(case.name, f"(no shim {case.shim})", *empty)
    if status == "timeout" and case.limit:
        return _row(case.name, f"(known limit: {case.limit})", *empty)
    renderer = ""
    for line in toon.out.splitlines():
        if line.startswith("renderer\t"):
            renderer = line.split("\t", 1)[1]
    if gpucases.renderer_problem(case, renderer):
        return _row(case.name, f'(not {case.driver}: renderer "{renderer}", status {shown})',
                    *empty)
    t = shaderstats.shader_stats(toon.out.splitlines())
    f = shaderstats.shader_stats(lit.out.splitlines())
    if "vs" not in t or "fs" not in t:
        return _row(case.name, renderer, "(the driver reports no statistics of its shaders; "
                    f"status {shown})", *empty[1:])
    tv, tf = t["vs"][0], t["fs"][0]
    toon_registers = f"{t['vs'][1]} / {t['fs'][1]}"
    if "vs" not in f or "fs" not in f:
        return _row(case.name, renderer, str(tv), str(tf), str(tv + tf), "", "", "",
                    toon_registers, "", f"(no fixed-function shader reported; status {shown})")
    lv, lf = f["vs"][0], f["fs"][0]
    if tv + tf <= lv + lf:
        goal = f"holds ({tv + tf} ≤ {lv + lf})"
    else:
        goal = f"fails by {tv + tf - lv - lf}: VS {tv - lv:+d}, FS {tf - lf:+d}"
    return _row(case.name, renderer, str(tv), str(tf), str(tv + tf), str(lv), str(lf),
                str(lv + lf), toon_registers, f"{f['vs'][1]} / {f['fs'][1]}", goal)


def bench(cases, tool, cwd):
    lines = [HEADER]
    drivers = []
    for case in cases:
        if case.shim_path().is_file():
            toon, lit = stats_run(case, tool, "toon", cwd), stats_run(case, tool, "lit", cwd)
        else:
            toon = lit = gpucases.Run("", "", 0)
        row = bench_row(case, toon, lit)
        lines.append(row)
        if row.split(" | ")[2][:1].isdigit() and case.driver not in drivers:
            drivers.append(case.driver)
    lines.append("")
    lines.extend(f"- {d}: {UNITS.get(d, 'as the driver reports')}" for d in drivers)
    return "\n".join(lines)
