"""The facts that stand in more than one place, each held to its one source: docs/testing.md's
"Facts kept in one place" says which is which, and where each copy stands. Reads files only,
but for bash expanding the package lists; needs nothing installed."""

import dataclasses
import os
import re
import struct
import subprocess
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


class PiVersions(unittest.TestCase):
    """The GL and GLSL versions of the Pi's drivers wherever a page gives them as "DRIVER,
    OpenGL X with GLSL Y", and in installing.md's Raspberry Pi section, against the GPU
    table's rows for them."""

    table = excerpts.pi_versions(read("docs/shader-check.md"))
    pattern = r"`?(v3d|vc4)`?, OpenGL (\d\.\d) with GLSL (\d\.\d\d)"

    def test_every_doc_gives_the_pis_gl_versions_as_the_gpu_table_does(self):
        self.assertEqual(sorted(self.table), ["v3d", "vc4"])
        for page in docs():
            for driver, gl, glsl in re.findall(self.pattern, " ".join(read(page).split())):
                with self.subTest(page=page, driver=driver):
                    self.assertEqual((gl, glsl), self.table[driver])

    def test_installing_page_gives_the_gpu_tables_versions(self):
        text = " ".join(section(read("docs/installing.md"), "## Raspberry Pi", "## "))
        stated = {driver: (gl, glsl) for driver, gl, glsl in re.findall(self.pattern, text)}
        self.assertEqual(stated, self.table)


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
        # "Exit status: 0 when ...; 1 when ... (an example)." The whole list, in order: a
        # status that the manual lacks fails as one that it has but README.txt leaves out.
        text = plain(" ".join(read("packaging/README-windows.txt.in").split("Exit status:")[1]
                              .split("\n\n")[0].split()))
        given = [(status, plain(without_parentheses(what)))
                 for status, what in re.findall(r"(?:^|; )(\d+) when (.*?)(?=; \d+ when |$)",
                                                text)]
        self.assertEqual(given, [(status, what) for status, what, _ in man_exit_statuses()[0]])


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


def start_up_steps():
    """The functions that startUp calls, in order (src/startup.cpp)."""
    body = re.search(r"^void startUp\([^)]*\) \{\n(.*?)^\}", read("src/startup.cpp"),
                     re.M | re.S).group(1)
    return re.findall(r"^\s*(\w+)\(", body, re.M)


class StartUpSteps(unittest.TestCase):
    def test_header_declares_each_step_in_its_order(self):
        declared = re.findall(r"^void (\w+)\(", read("src/startup.h"), re.M)
        self.assertEqual(declared, ["startUp"] + start_up_steps())

    def test_docs_name_each_step_in_its_order(self):
        # Where the docs tell start-up: "(`src/startup.cpp`: `step`, `step`)", in order.
        named = []
        for path in ["README.md"] + sorted(f"docs/{p.name}" for p in (ROOT / "docs").glob("*.md")):
            for names in re.findall(r"`src/startup\.cpp`:\s+((?:`\w+`(?:,\s*)?)+)", read(path)):
                named += backticked(names)
        self.assertEqual(named, start_up_steps())


def table_rows(text, header):
    """The cells of each row of TEXT's Markdown table whose header line starts with HEADER."""
    rows = []
    for line in section(text, header, "\n"):
        if not line.startswith("|"):
            break
        if not line.startswith("|--"):
            rows.append([cell.strip() for cell in line.split("|")[1:-1]])
    return rows


def program_lines():
    """The lines that the program prints on its own (the rest are the GL's logs), each
    with %s for the shader file it names, and the names of those files."""
    lines = []
    for path in ("src/startup.cpp", "src/shader_program.cpp"):
        lines += [line for line in re.findall(r'printf\("([^"]*)\\n"', read(path))
                  if line != "%s"]
    files = re.findall(r'const char\* const \w+File = "([^"]+)";', read("src/shader_program.cpp"))
    return sorted(lines), sorted(files)


def quoted_translation(text):
    """The first quotation of TEXT, in any of the docs' quote marks."""
    return re.search(r'(?:"|“|\\\(lq)(.*?)(?:"|”|\\\(rq)', text).group(1)


class ProgramOutput(unittest.TestCase):
    """The lines the program prints (src/) and what each means, in the README's table, the
    manual's OUTPUT and the Windows README.txt: every line and no other, each meaning as the
    manual gives it, each translation the same."""

    lines, files = program_lines()

    def template(self, text, files):
        for name in files:
            text = text.replace(name, "%s")
        return text

    def readme(self):
        """{line: meaning}, the files that the file's line names, and the other lines'."""
        entries, named, other = {}, [], None
        for line, meaning in table_rows(read("README.md"), "| Line | Meaning |"):
            if line == "anything else":
                other = meaning
                continue
            words = backticked(line)
            files = re.findall(r"[\w-]+\.txt", " ".join(words))
            named += files
            entries[self.template(words[0], files)] = meaning
        return entries, sorted(set(named)), other

    def manual(self):
        entries, other, current = {}, "", None
        lines = section(read("packaging/lumadel.1"), ".SH OUTPUT", ".SH ")
        for line in lines[lines.index(".TP"):]:
            if line.startswith(".B ") or line.startswith(".BI "):
                parts = re.findall(r'"([^"]*)"|(\S+)', line.split(" ", 1)[1])
                current = line.startswith(".BI ") and parts[0][0] + "%s" or line[3:]
                entries[current] = ""
            elif line == ".PP":
                current = None
            elif not line.startswith("."):
                if current is None:
                    other += " " + line
                else:
                    entries[current] += " " + line
        return entries, other

    def windows(self):
        text = read("packaging/README-windows.txt.in").split("What it prints\n")[1]
        text = text.split("Exit status:")[0]
        entries, named, other, current = {}, [], None, None
        for line in text.splitlines():
            if re.match(r"  \S", line):
                current = line.strip()
                if current == "anything else":
                    other = ""
                    continue
                files = re.findall(r"[\w-]+\.txt", current)
                named += files
                current = self.template(re.sub(r" \(or .*\)$", "", current), files)
                entries[current] = ""
            elif line.startswith("      ") and current is not None:
                if current == "anything else":
                    other += " " + line.strip()
                else:
                    entries[current] += " " + line.strip()
        return entries, sorted(set(named)), other

    def test_each_page_gives_every_line_the_program_prints_and_no_other(self):
        self.assertTrue(self.lines, "no line found in src/")
        readme, readme_files, readme_other = self.readme()
        windows, windows_files, windows_other = self.windows()
        manual, _ = self.manual()
        for page, entries in (("README.md", readme), ("lumadel.1", manual),
                              ("README.txt", windows)):
            with self.subTest(page):
                self.assertEqual(sorted(entries), self.lines)
        for page, files in (("README.md", readme_files), ("README.txt", windows_files)):
            with self.subTest(page, files=True):
                self.assertEqual(files, self.files)
        self.assertIsNotNone(readme_other, "the README has no row for the GL's logs")
        self.assertIsNotNone(windows_other, "README.txt has no entry for the GL's logs")

    def test_the_readme_gives_each_meaning_as_the_manual_does(self):
        readme, _, readme_other = self.readme()
        manual, manual_other = self.manual()
        for line in self.lines:
            with self.subTest(line):
                self.assertEqual(plain(readme[line]), plain(manual[line]))
        self.assertEqual(plain(readme_other),
                         plain(re.sub(r"^\s*Any other line is ", "", manual_other)))

    def test_each_page_translates_each_line_alike(self):
        readme, _, _ = self.readme()
        manual, _ = self.manual()
        windows, _, _ = self.windows()
        for line in self.lines:
            with self.subTest(line):
                said = [quoted_translation(page[line]) for page in (readme, manual, windows)]
                self.assertEqual(said, [said[1]] * 3)


class WindowPlace(unittest.TestCase):
    """The window's place (src/startup.cpp) and size (src/startup.h) wherever the docs, the
    manual, README.txt and the code's comments write them."""

    PAGES = ["README.md", "packaging/lumadel.1", "packaging/README-windows.txt.in"]
    OTHERS = sorted(str(p.relative_to(ROOT)) for p in
                    [*(ROOT / "docs").glob("*.md"), *(ROOT / "src").glob("*.h")])

    def test_each_place_written_is_the_programs(self):
        place = re.search(r"glutInitWindowPosition\((\d+), (\d+)\)",
                          read("src/startup.cpp")).groups()
        for path in self.PAGES + self.OTHERS:
            with self.subTest(path):
                for written in re.findall(r"\((\d+), (\d+)\)", " ".join(read(path).split())):
                    self.assertEqual(written, place)
        for path in ("README.md", "packaging/lumadel.1"):
            self.assertIn(place, re.findall(r"\((\d+), (\d+)\)", read(path)), path)

    def test_each_size_written_is_the_programs(self):
        source = read("src/startup.h")
        size = tuple(re.search(rf"constexpr int window{side} = (\d+);", source).group(1)
                     for side in ("Width", "Height"))
        # The pages that speak of the program's one window alone; elsewhere, a size written
        # as the window's.
        for path, pattern in [(page, r"\b(\d+) ?(?:×|\\\(mu) ?(\d+)\b|\b([1-9]\d*)x(\d+)\b")
                              for page in self.PAGES] + \
                             [(other, r"\b(\d+) × (\d+) window") for other in self.OTHERS]:
            with self.subTest(path):
                for written in re.findall(pattern, read(path)):
                    self.assertEqual(tuple(w for w in written if w), size)


class QuotedShaderLines(unittest.TestCase):
    """The README's quotations of the shaders: each block marked "<!-- quoted: FILE -->"
    holds FILE's lines in their order, "..." for those left out."""

    def test_each_quotation_is_its_files(self):
        lines = read("README.md").splitlines()
        quoted = set()
        for i, line in enumerate(lines):
            mark = re.fullmatch(r"\s*<!-- quoted: (\S+) -->", line)
            if not mark:
                continue
            indent = len(lines[i + 1]) - len(lines[i + 1].lstrip())
            self.assertTrue(lines[i + 1].strip().startswith("```"), f"line {i + 2}")
            block = []
            for text in lines[i + 2:]:
                if text.strip() == "```":
                    break
                block.append(text[indent:])
            quoted.add(mark.group(1))
            with self.subTest(mark.group(1), line=i + 1):
                self.assertIsNone(excerpts.missing(block, read(mark.group(1))))
        self.assertEqual(quoted, {"data/toon-vert.txt", "data/toon-frag.txt"})


class ArbNames(unittest.TestCase):
    def test_the_readmes_table_names_every_entry_point_the_program_checks(self):
        checked = re.search(r"bool shaderEntryPointsPresent\(\) \{(.*?)\}",
                            read("src/shader_program.cpp"), re.S).group(1)
        rows = table_rows(read("README.md"), "| ARB name (the program's) |")
        self.assertEqual(sorted(backticked(row[0])[0] for row in rows),
                         sorted(re.findall(r"(gl\w+) != nullptr", checked)))


class WindowSize(unittest.TestCase):
    def test_readme_and_manual_give_the_programs_size(self):
        source = read("src/startup.h")
        size = tuple(re.search(rf"constexpr int window{side} = (\d+);", source).group(1)
                     for side in ("Width", "Height"))
        for path, pattern in (("README.md", r"(\d+) × (\d+), titled"),
                              ("packaging/lumadel.1", r"(\d+) \\\(mu (\d+) pixels")):
            with self.subTest(path):
                self.assertEqual(re.findall(pattern, read(path)), [size])


def package_groups():
    """{group: [packages]} of scripts/lib/packages.sh, each list as bash expands it."""
    listing = subprocess.run(
        ["bash", "--noprofile", "--norc", "-c",
         'source scripts/lib/packages.sh && for group in $(compgen -A arrayvar); do '
         '[[ $group == *_packages ]] || continue; all="$group[*]"; '
         'echo "$group ${!all}"; done'],
        cwd=ROOT, check=True, capture_output=True, text=True).stdout
    return {line.split()[0]: line.split()[1:] for line in listing.splitlines()}


class PackageGroups(unittest.TestCase):
    def test_building_page_lists_each_group_whole(self):
        rows = table_rows(read("docs/building.md"), "| Group |")
        listed = {backticked(group)[0]: packages.split() for group, _, packages in rows}
        groups = package_groups()
        self.assertGreater(len(groups), 1)
        self.assertEqual(listed, groups)


def cmake_sources():
    """The CMake files of the source tree, build folders left out."""
    for folder, subfolders, files in os.walk(ROOT):
        subfolders[:] = sorted(f for f in subfolders
                               if not f.startswith((".", "build", "dist")))
        for name in sorted(files):
            if name == "CMakeLists.txt" or name.endswith(".cmake"):
                yield Path(folder) / name


def cmake_cache_entries():
    """{name: default} of every option() and cache variable, "" for an empty default."""
    entries = {}
    for path in cmake_sources():
        text = path.read_text(encoding="utf-8")
        for name, value in re.findall(r'\boption\(\s*(\w+)\s+"[^"]*"\s*(\w*)\s*\)', text):
            entries[name] = value or "OFF"
        for name, value in re.findall(r'\bset\(\s*(\w+)\s+("[^"]*"|[^\s")]+)\s+CACHE\b', text):
            entries[name] = value.strip('"')
    return entries


class CmakeOptions(unittest.TestCase):
    def test_building_page_gives_every_option_with_its_default(self):
        rows = table_rows(read("docs/building.md"), "| Option | Default |")
        listed = {backticked(name)[0]: "" if default == "empty" else default
                  for name, default, _ in rows}
        self.assertEqual(listed, cmake_cache_entries())

    def test_building_page_gives_the_warning_flags(self):
        flags = re.search(r"target_compile_options\(lumadel_warnings INTERFACE([^)]*)\)",
                          read("CMakeLists.txt")).group(1)
        werror = re.search(r"\$<\$<BOOL:\$\{LUMADEL_WERROR\}>:([^>]*)>", flags)
        always = flags.replace(werror.group(0), "").split()
        text = " ".join(read("docs/building.md").split())
        stated = backticked(text[text.index("is always compiled with"):].split(". ")[0])
        self.assertEqual(stated, [" ".join(always)])
        row = next(r for r in table_rows(read("docs/building.md"), "| Option | Default |")
                   if r[0] == "`LUMADEL_WERROR`")
        self.assertEqual([f for f in backticked(row[2]) if f.startswith("-")],
                         werror.group(1).split())


def docs():
    """The README and the pages of docs/."""
    return ["README.md"] + sorted(f"docs/{p.name}" for p in (ROOT / "docs").glob("*.md"))


class Version(unittest.TestCase):
    def test_every_file_name_in_the_docs_has_the_projects_version(self):
        version = re.search(r"^project\(Lumadel VERSION (\S+?)[ )]", read("CMakeLists.txt"),
                            re.M).group(1)
        named = [(path, found) for path in docs()
                 for found in re.findall(r"\blumadel[-_](\d+(?:\.\d+)+)", read(path))]
        self.assertTrue(named)
        self.assertEqual([(path, v) for path, v in named if v != version], [])


QUOTES = "\"`“”"


def quoted_around(text, pattern):
    """Each quoted span of TEXT (its spacing made one space) that holds a match of PATTERN,
    once; the whole text where a match has no quotes around it."""
    text = " ".join(text.split())
    spans = {}
    for match in re.finditer(pattern, text):
        at = match.start()
        start = max(text.rfind(q, 0, at) for q in QUOTES)
        ends = [e for e in (text.find(q, at) for q in QUOTES) if e >= 0]
        spans[start] = text[start + 1:min(ends)] if start >= 0 and ends else text
    return list(spans.values())


class FailurePrompt(unittest.TestCase):
    """The line that the menu entry's script and the Windows program print after a failure,
    with the status as N, and each copy of it."""

    def prompts(self):
        menu = re.search(r'echo "(.*Press Enter.*)"', read("packaging/from-menu.in")).group(1)
        console = re.search(r'printf\("(.*Press Enter.*)\\n"',
                            read("src/own_console.cpp")).group(1)
        return menu.replace("$status", "N"), console.replace("%lu", "N")

    def test_menu_entry_and_windows_console_print_the_same_line(self):
        menu, console = self.prompts()
        self.assertEqual(menu, console)

    def test_every_copy_quotes_the_line(self):
        prompt = self.prompts()[0]
        copies = [(path, span) for path in docs() + ["packaging/README-windows.txt.in"]
                  for span in quoted_around(read(path), r"Press Enter|(?i:ended with status)")]
        self.assertTrue(copies)
        for path, span in copies:
            with self.subTest(path=path):
                self.assertEqual(re.sub(r"status \d+\.", "status N.", span), prompt)


if __name__ == "__main__":
    unittest.main()
