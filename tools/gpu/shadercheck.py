"""The shader check on the GPU cases of one architecture: lumadel-shader-check run on every
case at once (as many at a time as there are CPUs), each run's verdict, and the report that
scripts/check-shaders.sh prints of them: a row per case, then a summary."""

import os
import textwrap
from concurrent.futures import ThreadPoolExecutor

import gpucases
import verdicts

WIDTH = 100
INDENT = "    "


def check_case(case, harness, folder, rules):
    if case.missing_shim():
        return verdicts.Verdict("check-failed", "-", f"no shim library {case.missing_shim()}")
    run = gpucases.run(case, [harness], cwd=folder)
    if not verdicts.draw_broke_off(run.out, run.status):
        return verdicts.verdict(run.out, run.err, run.status, case, rules)
    # The stand-in kernel could not take the draw: the build is checked again alone.
    why = ("the draw timed out" if run.status == "timeout" else
           f"the draw broke off (exit status {run.status})")
    again = gpucases.run(case, [harness], cwd=folder, extra={"LUMADEL_SHADER_CHECK_DRAW": "no"})
    return verdicts.verdict(again.out, again.err, again.status, case, rules, why)


def check_cases(cases, harness, folder, rules=None):
    """[(case, verdict)] in the table's order."""
    rules = verdicts.load_rules() if rules is None else rules
    # One case a processor that this process may use (taskset, a container's share), not
    # one a processor of the machine: each run has its own time limit.
    with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        found = pool.map(lambda case: check_case(case, harness, folder, rules), cases)
        return list(zip(cases, found))


def record(name, v):
    return "\t".join((name, v.verdict, v.renderer, v.line))


def read_records(text):
    """[(name, verdict)] of lines that record() made."""
    checked = []
    for line in text.splitlines():
        fields = line.split("\t")
        if len(fields) == 4:
            checked.append((fields[0], verdicts.Verdict(fields[1], fields[2], fields[3])))
    return checked


def _wrapped(text, indent=INDENT):
    return textwrap.wrap(text, WIDTH, initial_indent=indent, subsequent_indent=indent + "  ",
                         break_long_words=True, break_on_hyphens=False)


def rows(checked):
    """A line per case (its name, verdict and renderer), within WIDTH columns; the renderer
    where it does not fit, and the line that explains the verdict, go on indented lines."""
    lines = []
    for name, v in checked:
        head = f"{name:<18} {v.verdict:<14}"
        renderer = f"[{v.renderer}]"
        if len(head) + 1 + len(renderer) <= WIDTH:
            lines.append(f"{head} {renderer}")
        else:
            lines.append(head.rstrip())
            lines.extend(_wrapped(renderer))
        if v.line != "-":
            lines.extend(_wrapped(v.line))
    return lines


def summary(checked, notes=()):
    """The count of each verdict, then the cases of each one that is not ok, and NOTES."""
    counts = {}
    names = {}
    for name, v in checked:
        counts[v.kind()] = counts.get(v.kind(), 0) + 1
        names.setdefault(v.kind(), []).append(name)
    kinds = [k for k in verdicts.ORDER if k in counts]
    head = f"{len(checked)} cases:" + ",".join(f" {counts[k]} {k}" for k in kinds)
    lines = [head]
    for kind in kinds:
        if kind != "ok":
            lines.extend(_wrapped(f"{kind}: {', '.join(names[kind])}", "  "))
    for note in notes:
        lines.extend(_wrapped(note, ""))
    return lines
