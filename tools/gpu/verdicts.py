"""The shader check's verdict on one run of lumadel-shader-check on a GPU case, from what the
run printed (its own lines and the program's), what the driver said on standard error
(read by the rules of shader-messages.tsv) and how the run ended.

The verdicts, what each means, and the check's exit statuses are VERDICTS and
EXIT_STATUSES below: the one place that says them, printed for the README's table by
`gpu.py verdicts`."""

import re
from dataclasses import dataclass
from pathlib import Path

import gpucases

RULES = Path(__file__).resolve().parent / "shader-messages.tsv"
SUPPORT_LINE = "Graficka kartica podrzava GLSL"

# The verdicts, best first, and what each means to the reader of the check's report.
VERDICTS = (
    ("ok", "compiled, linked, drew a frame, no GL error, and the driver said nothing about it"),
    ("undrawn", "as `ok`, but checked without a frame: the stand-in could not take the draw "
     "(see the GPU table). Never a plain `ok`."),
    ("warning", "the driver draws it but said the picture may be wrong (r300 on derivatives: "
     "\"Expect possible misrendering\"), or said something the check does not know: it is "
     "shown, never dropped"),
    ("known-limit", "a GPU whose stand-in driver cannot run (see the GPU table), out of time"),
    ("replaced", "compiled and linked, no GL error, empty logs, yet the driver put a dummy "
     "shader in its place or skips its draws (\"Using a dummy shader instead\", "
     "\"Corresponding draws will be skipped\"), at the build or at the frame: the teapot "
     "draws wrongly or not at all"),
    ("gl-error", "the GL raised an error, in the build or the frame"),
    ("link-failed", "the linker refused the pair (too many varyings for that GPU, say)"),
    ("compile-failed", "that stage did not compile, named after the verdict: "
     "`compile-failed (vertex)`, `(fragment)` or `(vertex, fragment)`"),
    ("check-failed", "the check itself failed there: the driver fell back to software "
     "rendering (llvmpipe), or the run broke off. Never counted as ok."),
)
ORDER = tuple(name for name, _ in VERDICTS)
# Verdicts whose pair the check fails (exit status 1), and those of the check's own failure
# (exit status 3); the others pass.
FAILING = ("replaced", "gl-error", "link-failed", "compile-failed")
BROKEN = ("check-failed",)
PASSING = tuple(name for name in ORDER if name not in FAILING + BROKEN)
# The check's exit statuses; scripts/check-shaders.sh gives 2 itself, before any case runs.
def _listed(names):
    quoted = [f"`{name}`" for name in names]
    return " or ".join(q for q in (", ".join(quoted[:-1]), quoted[-1]) if q)


EXIT_STATUSES = (
    (0, "every GPU is " + _listed(PASSING)),
    (1, "any is " + _listed(FAILING)),
    (2, "the command line is wrong (an unknown option, a folder without both shader files), "
     "before any GPU is checked"),
    (3, "the check failed on one (`check-failed`), or could check no GPU"),
)


def markdown():
    """The verdicts and the exit statuses as the README shows them."""
    lines = ["| Verdict | Meaning |", "|---|---|"]
    lines += [f"| `{name}` | {meaning} |" for name, meaning in VERDICTS]
    lines += ["", "The exit status is " + "; ".join(
        f"{status} when {when}" for status, when in EXIT_STATUSES) + "."]
    return "\n".join(lines)

GL_ERRORS = {"0x0500": "GL_INVALID_ENUM", "0x0501": "GL_INVALID_VALUE",
             "0x0502": "GL_INVALID_OPERATION", "0x0505": "GL_OUT_OF_MEMORY"}


# Who prints a rule's line when it is not one GL driver: every case's run may show it.
EVERY_DRIVER = ("any", "drm-shim")


@dataclass
class Rule:
    kind: str  # replaced, warning or ignore
    driver: str  # the GL drivers that print it, separated by ", ", or one of EVERY_DRIVER
    pattern: re.Pattern

    def drivers(self):
        return tuple(d.strip() for d in self.driver.split(","))

    def applies_to(self, driver):
        return self.driver in EVERY_DRIVER or driver in self.drivers()


def parse_rules(text):
    rules = []
    for line in text.splitlines():
        fields = line.split("\t")
        if line.startswith("#") or len(fields) < 3:
            continue
        rules.append(Rule(fields[0], fields[1], re.compile(fields[2])))
    return rules


def load_rules(path=RULES):
    return parse_rules(Path(path).read_text(encoding="utf-8"))


def kind_of(line, rules, driver):
    """What a line on standard error of a run on DRIVER means, by the rules of that driver
    (another driver's rule says nothing of it); one that no rule knows is a warning."""
    for rule in rules:
        if rule.applies_to(driver) and rule.pattern.search(line):
            return rule.kind
    return "warning"


@dataclass
class Report:
    """What lumadel-shader-check printed, by its line prefixes."""
    renderer: str = ""
    vertex: str = ""
    fragment: str = ""
    link: str = ""
    gl_error: str = ""
    egl: str = ""
    draw: str = ""  # "started", then "done" or "skipped (why)"
    draw_gl_error: str = ""
    logs: tuple = ()  # the program's lines: the info logs

    @property
    def built(self):
        return all((self.vertex, self.fragment, self.link, self.gl_error))


_FIELDS = (("renderer: ", "renderer"), ("compile vertex: ", "vertex"),
           ("compile fragment: ", "fragment"), ("link: ", "link"),
           ("gl-error: ", "gl_error"), ("draw: ", "draw"),
           ("draw gl-error: ", "draw_gl_error"))


def read_report(out):
    report = Report()
    logs = []
    for line in out.splitlines():
        for prefix, name in _FIELDS:
            if line.startswith(prefix):
                setattr(report, name, line[len(prefix):])
                break
        else:
            if line.startswith("egl: "):
                report.egl = line
            elif not (line == SUPPORT_LINE or line.startswith(("version: ", "glsl: "))
                      or not line.strip()):
                logs.append(line)
    report.logs = tuple(logs)
    return report


@dataclass
class Verdict:
    verdict: str
    renderer: str  # "-" when the run gave none
    line: str  # what explains it, "-" for ok

    def kind(self):
        return self.verdict.split(" ")[0]


def _first_log(report):
    for line in report.logs:
        if "error" in line.lower():
            return line
    return report.logs[0] if report.logs else "(the info logs are empty)"


def _driver_line(lines, i):
    # A line that ends in a colon introduces the next one, which says what went wrong.
    if lines[i].rstrip().endswith(":") and i + 1 < len(lines):
        return lines[i] + " " + lines[i + 1]
    return lines[i]


def _gl_error(codes, what):
    first = codes.split(" ")[0]
    return f"{what}: {codes} ({GL_ERRORS.get(first, 'an error')})"


def draw_broke_off(out, status):
    """Whether a run built the pair in full and then broke off or hung in its draw: where a
    stand-in kernel cannot take a draw, the check runs the case again without one."""
    report = read_report(out)
    return report.built and report.draw == "started" and status != 0 and status != 1


def verdict(out, err, status, case, rules, undrawn_because=""):
    """The verdict of a run on CASE whose standard output and error are OUT and ERR, with the
    exit status STATUS ("timeout" if it was stopped). UNDRAWN_BECAUSE says why the run made
    no draw, when the check asked for none."""
    report = read_report(out)
    errs = [line for line in err.splitlines() if line.strip()]
    replaced = warned = None
    for i, line in enumerate(errs):
        kind = kind_of(line, rules, case.driver)
        if kind == "replaced" and replaced is None:
            replaced = i
        if kind == "warning" and warned is None:
            warned = i
    last_err = errs[-1] if errs else "nothing on stderr"
    renderer = report.renderer or "-"

    def emit(name, line):
        return Verdict(name, renderer, line.replace("\t", " "))

    # A case whose shim cannot drive its driver, as the table says: shown, not counted.
    if status == "timeout" and case.limit:
        return emit("known-limit", case.limit)
    if not report.renderer:
        if status == "timeout":
            return emit("check-failed", "no context: timed out; " + last_err)
        return emit("check-failed", f"no context (exit status {status}): "
                    + (report.egl or last_err))
    problem = gpucases.renderer_problem(case, report.renderer)
    if problem:
        return emit("check-failed", problem)
    if status == "timeout":
        return emit("check-failed", "timed out; " + last_err)
    # The harness ends with 1 when the pair failed, with 0 when it did not.
    if status not in (0, 1) or not report.built:
        return emit("check-failed", f"the run broke off (exit status {status}): {last_err}")
    if report.vertex != "ok" and report.fragment != "ok":
        return emit("compile-failed (vertex, fragment)", _first_log(report))
    if report.vertex != "ok":
        return emit("compile-failed (vertex)", _first_log(report))
    if report.fragment != "ok":
        return emit("compile-failed (fragment)", _first_log(report))
    if report.link != "ok":
        return emit("link-failed", _first_log(report))
    if replaced is not None:
        return emit("replaced", _driver_line(errs, replaced))
    if report.gl_error != "none":
        return emit("gl-error", _gl_error(report.gl_error, "glGetError"))
    if report.draw_gl_error not in ("", "none"):
        return emit("gl-error", _gl_error(report.draw_gl_error, "glGetError after the draw"))
    if warned is not None:
        return emit("warning", _driver_line(errs, warned))
    if undrawn_because:
        return emit("undrawn", "checked without a draw: " + undrawn_because)
    if report.draw.startswith("skipped"):
        return emit("undrawn", "checked without a draw: " + report.draw)
    if report.draw != "done":
        return emit("check-failed", f"the run broke off before its draw (exit status {status}): "
                    + last_err)
    return emit("ok", "-")


def exit_status(verdicts):
    """0 when every verdict passes, 1 when a pair failed, 3 when the check itself failed or
    checked nothing."""
    kinds = [v.kind() for v in verdicts]
    if not kinds or any(k in BROKEN for k in kinds):
        return 3
    return 1 if any(k in FAILING for k in kinds) else 0
