"""The GPU cases: the table of GPUs whose real GL drivers run under Mesa's drm-shim, and what
running a command on one of them means (its shim preloaded, its variables set, nothing left
that chooses a software renderer), and whether the renderer a run reports is that GPU's.
A case without a shim is a renderer that needs no device: llvmpipe, which draws on the CPU
of the learner's own machine, chosen by its variables.
Every script, test and benchmark that runs a GPU case goes through here. Beside the table
(cases.tsv) lie the shader check's expectations for each shader pair (expected.tsv), read
here too."""

import os
import signal
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

import drivers

TABLE = Path(__file__).resolve().parent / "cases.tsv"
EXPECTED = Path(__file__).resolve().parent / "expected.tsv"

# The shim of a case made to fail: a library that no package ships.
NO_SHIM = "libnowhere_noop_drm_shim.so"

# The renderers that EGL falls back to, without a word, when a driver cannot use the shim's
# device: a run that reports one of them never ran on the case's GPU.
SOFTWARE_RENDERERS = ("llvmpipe", "softpipe", "swrast", "zink", "lavapipe")

# What would choose a software renderer, another driver or a window system: never passed on.
_CLEARED = ("LIBGL_ALWAYS_SOFTWARE", "GALLIUM_DRIVER", "MESA_LOADER_DRIVER_OVERRIDE",
            "DISPLAY", "WAYLAND_DISPLAY")

# Debian's architectures of the table and their library folders.
MULTIARCH = {"amd64": "x86_64-linux-gnu", "arm64": "aarch64-linux-gnu"}

# The shim that no package ships; LUMADEL_INTEL_SHIM names the one that
# scripts/support/build-intel-shim.sh built.
INTEL_SHIM = "libintel_noop_drm_shim.so"

COLUMNS = ("name", "arch", "driver", "shim", "variables", "renderer", "timeout", "limit")


class TableError(Exception):
    pass


@dataclass
class Case:
    name: str
    arch: str
    driver: str
    shim: str
    variables: list = field(default_factory=list)  # (NAME, VALUE) pairs, in order
    renderer: str = ""  # text that the GPU's GL_RENDERER holds
    timeout: int = 0  # seconds that each run on the case may take
    limit: str = ""  # a known limit: what a run that takes longer than the timeout shows

    def shim_path(self, environ=None):
        """The shim library to preload; None for a case that takes none."""
        environ = os.environ if environ is None else environ
        if not self.shim:
            return None
        if self.shim == INTEL_SHIM and environ.get("LUMADEL_INTEL_SHIM"):
            return Path(environ["LUMADEL_INTEL_SHIM"])
        return Path("/usr/lib") / MULTIARCH[self.arch] / self.shim

    def missing_shim(self, environ=None):
        """None when the case can run here; else the path of its shim, which is not there."""
        path = self.shim_path(environ)
        return None if path is None or path.is_file() else path

    def environment(self, environ=None, force_driver=False):
        """The environment of a run on this case, from ENVIRON (default the process's).
        FORCE_DRIVER makes Mesa's loader take the case's driver or fail, rather than EGL
        falling back to software."""
        environ = dict(os.environ if environ is None else environ)
        for name in _CLEARED:
            environ.pop(name, None)
        shim = self.shim_path(environ)
        if shim is None:
            environ.pop("LD_PRELOAD", None)
        else:
            environ["LD_PRELOAD"] = str(shim)
        environ["MESA_SHADER_CACHE_DISABLE"] = "true"  # a cache hit would spare the compile
        environ["WAFFLE_PLATFORM"] = "surfaceless_egl"  # for apitrace's replays
        if force_driver:
            environ["MESA_LOADER_DRIVER_OVERRIDE"] = self.driver
        # What the driver's runs take to end at all: every run, replays and checks too.
        known = drivers.DRIVERS.get(self.driver)
        environ.update(known.settings if known else {})
        environ.update(self.variables)
        return environ


def parse_table(text, source="the GPU table"):
    cases = []
    names = set()
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        where = f"{source}, line {number}"
        fields = line.split("\t")
        if len(fields) != len(COLUMNS):
            raise TableError(f"{where}: {len(fields)} fields, not {len(COLUMNS)}")
        values = dict(zip(COLUMNS, ("" if f == "-" else f for f in fields)))
        if not values["name"] or values["name"] in names:
            raise TableError(f"{where}: no name, or one already taken")
        names.add(values["name"])
        if values["arch"] not in MULTIARCH:
            raise TableError(f"{where}: unknown architecture {values['arch']!r}")
        if values["driver"] not in drivers.DRIVERS:
            raise TableError(f"{where}: driver {values['driver']!r} is not in drivers.py")
        # A renderer text that matches every renderer, or a software one other than the
        # case's own driver, can never tell the case's renderer from a fallback.
        renderer = values["renderer"]
        if not renderer.strip() or _fallbacks(renderer, values["driver"]):
            raise TableError(f"{where}: renderer {renderer!r} cannot name a GPU")
        if not values["shim"] and not is_software(values["driver"]):
            raise TableError(f"{where}: {values['driver']} needs a shim; only a software "
                             "renderer runs without one")
        try:
            timeout = int(values["timeout"])
        except ValueError:
            timeout = 0
        if timeout <= 0:
            raise TableError(f"{where}: timeout {values['timeout']!r} is no whole seconds")
        variables = []
        for assignment in values["variables"].split():
            name, equals, value = assignment.partition("=")
            if not equals or not name:
                raise TableError(f"{where}: variable {assignment!r} is not NAME=VALUE")
            variables.append((name, value))
        cases.append(Case(values["name"], values["arch"], values["driver"], values["shim"],
                          variables, renderer, timeout, values["limit"]))
    return cases


def format_row(case):
    """CASE as a line of the table, which parse_table() reads back as CASE."""
    fields = (case.name, case.arch, case.driver, case.shim,
              " ".join(f"{name}={value}" for name, value in case.variables), case.renderer,
              str(case.timeout), case.limit)
    return "\t".join(f or "-" for f in fields)


def without_shim(cases, name):
    """CASES with the case NAME's shim a library that does not exist (NO_SHIM), so that
    each run on it falls back to whatever EGL finds."""
    if name not in (c.name for c in cases):
        raise TableError(f"no case {name!r} in the GPU table")
    if not next(c for c in cases if c.name == name).shim:
        raise TableError(f"case {name!r} takes no shim that could be taken away")
    return [Case(**{**vars(c), "shim": NO_SHIM}) if c.name == name else c for c in cases]


def load(path=None):
    path = Path(path) if path else TABLE
    return parse_table(path.read_text(encoding="utf-8"), str(path))


def find(name, path=None):
    for case in load(path):
        if case.name == name:
            return case
    raise TableError(f"no case {name!r} in {path or TABLE}")


def is_software(renderer):
    lowered = renderer.lower()
    return any(software in lowered for software in SOFTWARE_RENDERERS)


def _fallbacks(renderer, own=""):
    """The software renderers that RENDERER names, but for those that OWN names: zink's
    renderer names the llvmpipe that its Vulkan driver (lavapipe) runs on."""
    lowered, own = renderer.lower(), own.lower()
    return [s for s in SOFTWARE_RENDERERS if s in lowered and s not in own]


def renderer_problem(case, renderer):
    """None when RENDERER is the case's GPU's; otherwise what is wrong, naming both."""
    if not renderer:
        return f'no renderer reported, expected "{case.renderer}"'
    if _fallbacks(renderer, case.renderer):
        return (f'the driver fell back to software rendering: renderer "{renderer}", '
                f'expected "{case.renderer}"')
    if case.renderer not in renderer:
        return f'not the renderer of this case: renderer "{renderer}", expected "{case.renderer}"'
    return None


@dataclass
class Run:
    out: str
    err: str
    status: object  # the exit status, or "timeout" when the run was stopped


def run(case, command, cwd=None, extra=(), force_driver=False, environ=None):
    """Runs COMMAND on CASE in its own process group, stopped with all it started at the
    case's timeout; EXTRA are more NAME=VALUE pairs. Not in a session of its own, which the
    kernel may schedule apart from the caller's, whatever their priorities."""
    env = case.environment(environ, force_driver)
    env.update(extra)
    child = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             process_group=0)
    try:
        out, err = child.communicate(timeout=case.timeout)
        status = child.returncode if child.returncode >= 0 else 128 - child.returncode
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        out, err = child.communicate()
        status = "timeout"
    return Run(out.decode("utf-8", "replace"), err.decode("utf-8", "replace"), status)


@dataclass
class Expectation:
    """A row of expected.tsv: for the shader pair PAIR, WHAT is a case's name and VALUE its
    verdict, "*" and the verdict of every case without a row of its own, "exit" and the exit
    status, or "summary" and a regular expression for the summary's first line; ARCH, where
    set, the one architecture whose check the row holds for."""
    pair: str
    what: str
    value: str
    arch: str = ""


def parse_expected(text, source="the expectations"):
    rows = []
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) not in (3, 4) or not all(fields[:3]):
            raise TableError(f"{source}, line {number}: not PAIR, WHAT, VALUE[, ARCH]")
        if len(fields) == 4 and fields[3] not in MULTIARCH:
            raise TableError(f"{source}, line {number}: unknown architecture {fields[3]!r}")
        rows.append(Expectation(*fields))
    return rows


def expectations(pair, path=None):
    """The rows of expected.tsv (or PATH) for the shader pair PAIR, in order."""
    path = Path(path) if path else EXPECTED
    return [e for e in parse_expected(path.read_text(encoding="utf-8"), str(path))
            if e.pair == pair]
