"""The facts that stand in more than one place, each held to its one source: the GPU cases
(tools/gpu/cases.tsv) in the docs' GPU table and lists, and the case table's columns where
a doc names one; each driver's variables and figures' units (tools/gpu/drivers.py) in
gpu-path.md and benchmark.md; the shader check's verdicts and exit statuses
(tools/gpu/verdicts.py) in shader-check.md; the bands' thresholds and colours
(data/toon-frag.txt) and the annotated listing's GLSL lines and decoded constants in
gpu-path.md; the Raspberry Pi's GL versions in every doc that gives them, against the GPU
table; the program's exit statuses (the
manual page) in the README and the Windows README.txt, CI's lanes and steps (.ci/run) in
docs/testing.md, the shader pairs (tests/shader-pairs/) in the build and docs/testing.md, and
the window's size (src/startup.h) in the README and the manual page. docs/testing.md's
"Facts kept in one place" says which is which. Reads files only; needs nothing installed."""

import dataclasses
import re
import struct
import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # no cache beside the sources
ROOT = Path(__file__).resolve().parents[2]

import drivers  # noqa: E402
import excerpts  # noqa: E402
import gpucases  # noqa: E402
import verdicts  # noqa: E402


def read(path):
    return (ROOT / path).read_text(encoding="utf-8")


def section(text, start, end):
    """TEXT from the line that starts with START up to the next line that starts with END."""
    lines = text.splitlines()
    first = next(i for i, line in enumerate(lines) if line.startswith(start))
    last = next((i for i in range(first + 1, len(lines)) if lines[i].startswith(end)),
                len(lines))
    return lines[first + 1:last]


def backticked(text):
    return re.findall(r"`([^`]+)`", text)


def without_parentheses(text):
    while True:
        shorter = re.sub(r"\([^()]*\)", "", text)
        if shorter == text:
            return text
        text = shorter


def plain(text):
    """Text with its markup, quotes and spacing taken out, for comparing words alone."""
    text = re.sub(r"\\\((lq|rq|dq)", "", text).replace("\\-", "-").replace("\\(mu", "×")
    text = re.sub(r"[`\"“”]|\*\*", "", text)
    text = re.sub(r"\s+", " ", text).strip().rstrip(".;:")
    return text[:1].lower() + text[1:]


class GpuCases(unittest.TestCase):
    cases = gpucases.load()

    def drivers(self, arch=None):
        return {c.driver for c in self.cases if arch in (None, c.arch)}

    def test_gpu_table_has_each_case_in_its_drivers_row(self):
        rows = [line.split("|")[1:-1] for line in
                section(read("docs/shader-check.md"), "| GPU family |", "Known limits")
                if line.startswith("| ") and not line.startswith("|--")]
        listed = []
        for family, driver, cases, *_ in rows:
            for name in backticked(cases):
                listed.append(name)
                with self.subTest(case=name):
                    self.assertEqual(gpucases.find(name).driver, driver.strip(), family)
        self.assertEqual(sorted(listed), sorted(c.name for c in self.cases))

    def test_shader_check_page_names_each_architectures_drivers(self):
        text = " ".join(section(read("docs/shader-check.md"), "## Running it", "## "))
        for arch, after in (("amd64", "on amd64"), ("arm64", "on arm64")):
            with self.subTest(arch=arch):
                part = text[text.index(after):]
                part = part[:part.index(";" if arch == "amd64" else ". ")]
                named = {w for w in re.findall(r"[a-z0-9]+", part) if w in self.drivers()}
                self.assertEqual(named, self.drivers(arch))

    def test_testing_page_names_the_cases_with_a_known_limit(self):
        line = next(line for line in " ".join(read("docs/testing.md").splitlines())
                    .split("- **") if line.startswith("Known-limit cases"))
        self.assertEqual(set(backticked(line)), {c.name for c in self.cases if c.limit})


def assignments(text):
    """The NAME=VALUE assignments among TEXT's backticked words."""
    return {word for word in backticked(text) if re.fullmatch(r"[A-Za-z0-9_]+=\S+", word)}


class DriverVariables(unittest.TestCase):
    """The variables of each driver's runs (tools/gpu/drivers.py) as the docs give them."""

    def test_gpu_path_table_gives_what_makes_each_driver_print_its_code(self):
        rows = [line.split("|")[1:-1] for line in
                section(read("docs/gpu-path.md"), "| Driver | Variable |", "Under drm-shim")
                if line.startswith("| ") and not line.startswith("|--")]
        listed = []
        for names, variables, _ in rows:
            named = re.findall(r"[a-z0-9]+", names)
            listed += named
            # A driver's own variables for its code; where it needs none (radeonsi), those
            # that make it report its statistics, which print the code too.
            expected = {f"{name}={value}" for driver in named for name, value in
                        (drivers.get(driver).code or (drivers.get(driver).reader and
                                                      drivers.get(driver).report) or {}).items()}
            with self.subTest(names.strip()):
                self.assertEqual(assignments(variables), expected)
        self.assertEqual(sorted(listed), sorted(drivers.DRIVERS))

    def test_benchmark_page_gives_each_drivers_statistics_variables(self):
        text = " ".join(section(read("docs/benchmark.md"), "- The drivers report every",
                                "- `tools/gpu/shaderstats.py`"))
        per_driver = text[text.index("per driver"):]
        expected = {f"{name}={value}" for known in drivers.DRIVERS.values()
                    for name, value in {**known.report, **known.settings}.items()}
        self.assertEqual(assignments(per_driver), expected)


class DriverUnits(unittest.TestCase):
    def test_benchmark_page_gives_what_each_drivers_figures_count(self):
        rows = [line.split("|")[1:-1] for line in
                section(read("docs/benchmark.md"), "| Driver | What its figures count |",
                        "Known limits")
                if line.startswith("| ") and not line.startswith("|--")]
        listed = {name: units.strip() for names, units in rows
                  for name in re.findall(r"[a-z0-9]+", names)}
        self.assertEqual(listed, {name: known.units for name, known in drivers.DRIVERS.items()})


class CaseColumns(unittest.TestCase):
    """A doc that names a column of the case table names it by its header, and its place."""

    ORDINALS = ("1st", "2nd", "3rd") + tuple(f"{n}th" for n in range(4, 20))

    def test_shader_check_page_names_the_timeout_and_limit_columns_as_the_table_does(self):
        header = re.findall(r"^#   (\w+): ", read("tools/gpu/cases.tsv"), re.M)
        self.assertEqual(header, [f.name for f in dataclasses.fields(gpucases.Case)])
        text = " ".join(read("docs/shader-check.md").split())
        named = re.findall(r"the case table's `(\w+)` column, its (\w+)\)", text)
        self.assertEqual([(name, self.ORDINALS.index(place) + 1) for name, place in named],
                         [("timeout", header.index("timeout") + 1)])
        self.assertIn("reported as skipped with its note (the `limit` column)", text)
        self.assertIn("limit", header)


def frag_constants():
    """NAME -> its float or its tuple of floats, of the constants of data/toon-frag.txt."""
    found = {}
    for name, value in re.findall(r"^const (?:float|vec4) (\w+) = ([^;]+);",
                                  read("data/toon-frag.txt"), re.M):
        inside = re.fullmatch(r"vec4\(([^)]*)\)", value.strip())
        found[name] = (tuple(float(n) for n in inside.group(1).split(",")) if inside
                       else float(value))
    return found


def as_float(bits):
    return struct.unpack(">f", bytes.fromhex(bits[2:]))[0]


LISTING = "sudo bash scripts/show-gpu-code.sh iris-tgl, fragment stage"


class Bands(unittest.TestCase):
    """The bands of data/toon-frag.txt as gpu-path.md gives them, and its annotated listing."""

    constants = frag_constants()

    def test_gpu_path_band_table_gives_each_threshold_and_colour(self):
        rows = [[cell.strip() for cell in line.split("|")[1:-1]] for line in
                section(read("docs/gpu-path.md"), "| Band | `lightIntensity` |", "\n")]
        rows = rows[1:next(i for i, row in enumerate(rows) if not row)]
        listed = []
        for band, when, colour in rows:
            name = band.strip("`")
            threshold = re.match(r"above `(\w+)`, ([\d.]+)$", when)
            listed.append((name, threshold and (threshold.group(1), float(threshold.group(2))),
                           tuple(float(n) for n in colour.split(", "))))
        colours = [name for name in self.constants if name.endswith("_COLOR")]
        expected = [(name, None if name == colours[-1] else
                     (name.replace("_COLOR", "_THRESHOLD"),
                      self.constants[name.replace("_COLOR", "_THRESHOLD")]),
                     self.constants[name]) for name in colours]
        self.assertEqual(listed, expected)

    def test_annotated_listing_gives_each_glsl_line_of_the_fragment_stage(self):
        source, _, _ = excerpts.annotated(read("docs/gpu-path.md"), LISTING)
        statements = [line.strip() for line in read("data/toon-frag.txt").splitlines()
                      if line.strip() and not line.strip().startswith(("//", "#", "const"))
                      and line.strip() not in ("{", "}", "void main()")]
        self.assertEqual(sorted(line.strip() for line in source), sorted(statements))

    def test_annotated_listing_decodes_each_constant_of_its_code(self):
        _, code, remarks = excerpts.annotated(read("docs/gpu-path.md"), LISTING)
        decoded, integers = {}, set()
        for remark in remarks:
            for bits, value in re.findall(r"\b(0x[0-9a-f]{8}) = (-?\d+(?:\.\d+)?)", remark):
                with self.subTest(bits=bits):
                    self.assertAlmostEqual(as_float(bits), float(value), places=6)
                decoded[bits] = float(value)
            for number, bits in re.findall(r"\b(\d{7,}) = (0x[0-9a-f]{8})", remark):
                with self.subTest(number=number):
                    self.assertEqual(int(number), int(bits, 16))
                integers.add(number)
        # Every float of the code is decoded, and each that is moved into a register as a
        # decimal integer given in hex; the colour write's message descriptors are no floats.
        immediates, moved = set(), set()
        for line in code:
            if not line.startswith("sendc"):
                immediates.update(re.findall(r"\b(0x[0-9a-f]{8})(?:F|UD)\b", line))
                moved.update(re.findall(r"\b(\d{7,})D\b", line))
        immediates.update(f"0x{int(n):08x}" for n in moved)
        self.assertEqual(immediates - set(decoded), set())
        self.assertEqual(moved - integers, set())

    def test_annotated_listing_names_each_constant_by_its_value(self):
        _, _, remarks = excerpts.annotated(read("docs/gpu-path.md"), LISTING)
        named = set()
        for remark in remarks:
            for value, name, channel in re.findall(
                    r"= (-?\d+(?:\.\d+)?),? (\w+_(?:THRESHOLD|COLOR))(?:\.([rgba]))?", remark):
                known = self.constants[name]
                if channel:
                    known = known["rgba".index(channel)]
                with self.subTest(name=name, channel=channel):
                    self.assertEqual(float(value), known)
                named.add((name, channel))
        # Each threshold, and each colour's red, green and blue, is named by its value.
        wanted = {(n, "") for n in self.constants if n.endswith("_THRESHOLD")}
        wanted |= {(n, c) for n in self.constants if n.endswith("_COLOR") for c in "rgb"}
        self.assertEqual(wanted - named, set())


def pi_versions_in_table():
    """Driver -> (GL, GLSL) of the Raspberry Pi rows of the GPU table."""
    found = {}
    for line in section(read("docs/shader-check.md"), "| GPU family |", "Known limits"):
        cells = line.split("|")[1:-1]
        if len(cells) == 4 and "Raspberry Pi" in cells[0]:
            found[cells[1].strip()] = re.search(r"\((\d\.\d) / (\d\.\d\d)", cells[3]).groups()
    return found


class PiVersions(unittest.TestCase):
    def test_every_doc_gives_the_pis_gl_versions_as_the_gpu_table_does(self):
        table = pi_versions_in_table()
        self.assertEqual(sorted(table), ["v3d", "vc4"])
        pattern = r"`(v3d|vc4)`, OpenGL (\d\.\d) with GLSL (\d\.\d\d)"
        for page in ["README.md"] + sorted(str(p.relative_to(ROOT))
                                           for p in (ROOT / "docs").glob("*.md")):
            for driver, gl, glsl in re.findall(pattern, " ".join(read(page).split())):
                with self.subTest(page=page, driver=driver):
                    self.assertEqual((gl, glsl), table[driver])


class ShaderCheckVerdicts(unittest.TestCase):
    def test_shader_check_page_shows_the_verdicts_and_exit_statuses_as_printed(self):
        self.assertIn(verdicts.markdown(), read("docs/shader-check.md"))


def man_exit_statuses():
    """[(status, text, [bullet texts])] and the closing note of the manual's EXIT STATUS."""
    statuses, note = [], ""
    lines = section(read("packaging/lumadel.1"), '.SH "EXIT STATUS"', ".SH ")
    current = None
    for i, line in enumerate(lines):
        if line.startswith(".B ") and lines[i - 1] == ".TP":
            statuses.append([line[3:], [], []])
            current = statuses[-1][1]
        elif line.startswith(".IP"):
            statuses[-1][2].append([])
            current = statuses[-1][2][-1]
        elif line == ".PP":
            current = None
        elif line.startswith(".B "):
            current.append(line[3:])
        elif not line.startswith("."):
            if current is None:
                note += " " + line
            else:
                current.append(line)
    return ([(s, plain(" ".join(t)), [plain(" ".join(b)) for b in bullets])
             for s, t, bullets in statuses], plain(note))


class ProgramExitStatuses(unittest.TestCase):
    # Where each points for more: the same words but for that.
    REFERENCES = (" (above)", " (see OUTPUT)")

    def words(self, text):
        for reference in self.REFERENCES:
            text = text.replace(reference, "")
        return text

    def test_readme_says_what_the_manual_says(self):
        lines = section(read("README.md"), "Exit status:", "## ")
        statuses, note, item = [], "", None
        for line in lines:
            status = re.match(r"- \*\*(\d+)\*\*: (.*)", line)
            if status:
                statuses.append([status.group(1), [status.group(2)], []])
                item = statuses[-1][1]
            elif line.startswith("  - "):
                statuses[-1][2].append([line[4:]])
                item = statuses[-1][2][-1]
            elif line.startswith("- "):
                note, item = line[2:], None
            elif line.strip() and item is not None:
                item.append(line)
        readme = [(s, plain(" ".join(t)), [self.words(plain(" ".join(b))) for b in bullets])
                  for s, t, bullets in statuses]
        manual, manual_note = man_exit_statuses()
        manual = [(s, t, [self.words(b) for b in bullets]) for s, t, bullets in manual]
        self.assertEqual(readme, manual)
        self.assertEqual(plain(note), manual_note)

    def test_windows_readme_gives_each_status_as_the_manual_does(self):
        text = plain(" ".join(read("packaging/README-windows.txt.in").split("Exit status:")[1]
                              .split("\n\n")[0].split()))
        for status, what, _ in man_exit_statuses()[0]:
            with self.subTest(status=status):
                self.assertIn(f"{status} when {what}", text)


def ci_steps():
    """[(lane, [step names])] of .ci/run: "" for the steps before the lanes."""
    text = read(".ci/run")
    lanes = re.search(r"^run_lanes (.*)$", text, re.M).group(1).split()
    steps = {"": []}
    function = None
    for line in text.splitlines():
        start = re.match(r"^(\w+)\(\) \{", line)
        if start:
            function = start.group(1)
        elif line == "}":
            function = None
        step = re.match(r'^\s*step (?:"([^"]+)"|(\S+))', line)
        if step:
            steps.setdefault(function or "", []).append(step.group(1) or step.group(2))
    return [("", steps[""])] + [(lane, steps.get(lane, [])) for lane in lanes]


class CiSteps(unittest.TestCase):
    def test_testing_page_lists_each_lanes_steps_in_order(self):
        rows = {}
        for line in section(read("docs/testing.md"), "| lane | steps |", "\n"):
            if not line.startswith("| "):
                break
            lane, steps = line.split("|")[1:3]
            rows[lane.strip()] = backticked(without_parentheses(steps))
        rows.pop("---", None)
        expected = {("before the lanes" if lane == "" else lane): steps
                    for lane, steps in ci_steps()}
        self.assertEqual(rows, expected)

    def test_ci_header_names_each_lane(self):
        header = re.findall(r"^#   (\w+) ", read(".ci/run"), re.M)
        self.assertEqual(header, [lane for lane, _ in ci_steps()[1:]])


class ShaderPairs(unittest.TestCase):
    pairs = sorted(p.name for p in (ROOT / "tests" / "shader-pairs").iterdir() if p.is_dir())

    def test_the_build_checks_each_pair(self):
        listed = re.search(r"foreach\(pair data ([^)]*)\)", read("tests/CMakeLists.txt"))
        self.assertEqual(sorted(listed.group(1).split()), self.pairs)

    def test_testing_page_describes_each_pair(self):
        text = " ".join(read("docs/testing.md").split("The pairs:")[1].split("\n- ")[0].split())
        named = [p for p in backticked(without_parentheses(text))]
        self.assertEqual(sorted(named), self.pairs)


class WindowSize(unittest.TestCase):
    def test_readme_and_manual_give_the_programs_size(self):
        source = read("src/startup.h")
        size = tuple(re.search(rf"constexpr int window{side} = (\d+);", source).group(1)
                     for side in ("Width", "Height"))
        for path, pattern in (("README.md", r"(\d+) × (\d+), titled"),
                              ("packaging/lumadel.1", r"(\d+) \\\(mu (\d+) pixels")):
            with self.subTest(path):
                self.assertEqual(re.findall(pattern, read(path)), [size])


if __name__ == "__main__":
    unittest.main()
