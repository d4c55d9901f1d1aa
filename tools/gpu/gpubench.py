"""The GPU benchmark's table: for each case, the instructions and registers of the toon
program's shaders beside those the driver generates for the lit fixed-function reference,
as bench/gpu_shader_stats.cpp reads them from the driver, in Markdown."""

import drivers
import gpucases
import shaderstats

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
    the synchronous debug callback; what makes the driver report its shaders (drivers.py;
    its settings come with every run of the case). MORE: other variables of the run (NAME:
    VALUE)."""
    driver = drivers.get(case.driver)
    extra = {"GALLIUM_THREAD": "0", **driver.report, **(more or {})}
    return gpucases.run(case, [tool, kind], cwd=cwd, extra=extra, force_driver=True)


def bench_row(case, toon, lit):
    """The table's row for CASE from the runs TOON and LIT (gpucases.Run)."""
    empty = [""] * 9
    status = next((r.status for r in (lit, toon) if r.status != 0), 0)
    shown = 124 if status == "timeout" else status  # as timeout(1) says it
    if case.missing_shim():
        return _row(case.name, f"(no shim {case.shim})", *empty)
    if status == "timeout" and case.limit:
        return _row(case.name, f"(known limit: {case.limit})", *empty)
    renderer = shaderstats.renderer(toon.out)
    if gpucases.renderer_problem(case, renderer):
        return _row(case.name, f'(not {case.driver}: renderer "{renderer}", status {shown})',
                    *empty)
    t = shaderstats.shader_stats(toon.out.splitlines(), case.driver)
    f = shaderstats.shader_stats(lit.out.splitlines(), case.driver)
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
    counted = []  # the drivers whose figures the table shows
    for case in cases:
        if not case.missing_shim():
            toon, lit = stats_run(case, tool, "toon", cwd), stats_run(case, tool, "lit", cwd)
        else:
            toon = lit = gpucases.Run("", "", 0)
        row = bench_row(case, toon, lit)
        lines.append(row)
        if row.split(" | ")[2][:1].isdigit() and case.driver not in counted:
            counted.append(case.driver)
    lines.append("")
    lines.extend(f"- {d}: {drivers.get(d).units}" for d in counted)
    return "\n".join(lines)
