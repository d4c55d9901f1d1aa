"""The shader check on the GPU cases of one architecture: lumadel-shader-check run on every
case at once (as many at a time as there are CPUs), each run's verdict, and the report that
scripts/check-shaders.sh prints of them: a row per case, each message that explains a verdict
once with the cases that gave it, then a summary."""

import os
import re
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


def _wrapped(text, indent=INDENT, carried=None):
    carried = indent + "  " if carried is None else carried
    return textwrap.wrap(text, WIDTH, initial_indent=indent, subsequent_indent=carried,
                         break_long_words=True, break_on_hyphens=False)


def rows(checked):
    """A line per case (its name, verdict and renderer), within WIDTH columns; the renderer
    goes on an indented line where it does not fit. The lines that explain the verdicts are
    messages(), each once."""
    lines = []
    for name, v in checked:
        head = f"{name:<18} {v.verdict:<14}"
        renderer = f"[{v.renderer}]"
        if len(head) + 1 + len(renderer) <= WIDTH:
            lines.append(f"{head} {renderer}")
        else:
            lines.append(head.rstrip())
            lines.extend(_wrapped(renderer))
    return lines


MESSAGES = "messages, each once, with the cases that gave it:"
# A place that a GLSL compiler's message names: source string, line and column, as 0:33(1).
PLACE = re.compile(r"\b\d+:\d+\(\d+\)")
PLACE_NOTE = ("In 0:LINE(COL) of a compiler's message, 0 is the source string (the file), LINE "
              "the line and COL the column. For a syntax error Mesa's compiler names the token "
              "where it stopped, the one after the mistake: a ';' missing at the end of line 32 "
              "is reported at 0:33(1).")


def grouped(checked):
    """[(message, [case])]: each line that explains a verdict once, in the order of the first
    case that gave it, with every case that gave it."""
    groups = {}
    for name, v in checked:
        if v.line != "-":
            groups.setdefault(v.line, []).append(name)
    return list(groups.items())


def messages(checked):
    """Under a heading, each message once, on a line indented by two, then its count and
    cases indented by four; what carries on goes six in. After them, unindented, what a
    compiler's place in a message means, where a message names one."""
    groups = grouped(checked)
    if not groups:
        return []
    lines = [MESSAGES]
    for message, names in groups:
        lines.extend(_wrapped(message, "  ", "      "))
        count = f"{len(names)} case{'s' if len(names) > 1 else ''}"
        lines.extend(_wrapped(f"{count}: {', '.join(names)}", "    ", "      "))
    if any(PLACE.search(message) for message, _ in groups):
        lines.extend(_wrapped(PLACE_NOTE, "", ""))
    return lines


def report(checked, notes=()):
    """What the check prints: the rows, the messages and the summary."""
    return rows(checked) + messages(checked) + summary(checked, notes)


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
