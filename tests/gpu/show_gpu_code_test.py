#!/usr/bin/env python3
"""show-gpu-code.sh's GPU layer on the real drivers (the GPU driver suite, in a Debian 13
system with mesa-drm-shim): on every case of the build's architecture whose driver can
show its code, the shipped pair's vertex and fragment code, each after its counts on that
GPU's renderer; with tests/gpu/gpu-code/fifth-band, whose fragment stage adds a band, a
different fragment count and code on each; with tests/gpu/gpu-code/no-bands, as many
branches in the fragment code as the shipped pair's. gpu-path.md's excerpts of
show-gpu-code.sh on this architecture's cases are what it prints, its annotated listing
every line of that case's code, the compares and selects that its table of the bands
counts those of the code, and the GL and GLSL versions of the Raspberry Pi's drivers what
shader-check.md's GPU table gives. Then gpu.py code, whose output and status
show-gpu-code.sh gives, on every case of the architecture: pairs that do not compile or
link there, each stage said with no code and no count, status 1, alone and compared; the
comparison of an edit that adds a branch on a per-pixel value, which passes.
  LUMADEL_GPU_ARCH      the build's Debian architecture
  LUMADEL_GPU_STATS     the GPU benchmark's tool (lumadel_gpu_shader_stats)
  LUMADEL_SHADER_CHECK  the shader check's harness (lumadel-shader-check)
  LUMADEL_INTEL_SHIM    the Intel shim, where the architecture has Intel cases"""

import contextlib
import io
import os
import platform
import re
import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
ROOT = Path(__file__).resolve().parents[2]

import gpu  # noqa: E402
import gpucases  # noqa: E402
import gpucode  # noqa: E402
import excerpts  # noqa: E402

PAGE = ROOT / "docs" / "gpu-path.md"
EDITED = ROOT / "tests" / "gpu" / "gpu-code" / "fifth-band"
BRANCHED = ROOT / "tests" / "gpu" / "gpu-code" / "per-pixel-if"
UNBANDED = ROOT / "tests" / "gpu" / "gpu-code" / "no-bands"
PAIRS = ROOT / "tests" / "shader-pairs"
# Pairs that some GPUs refuse: the folder, and the verdict of the cases that refuse it, by
# the shader check's expectations (tools/gpu/expected.tsv), "*" for every case. The syntax
# error is refused by the GLSL front end that every driver shares.
REFUSED = [
    (PAIRS / "syntax-error", None),
    (PAIRS / "version-130", None),
    (PAIRS / "unwritten-varying", None),
]


def refusals(folder, given, cases):
    """Case name -> the verdict of the cases that refuse the pair in FOLDER."""
    if given is None:
        given = {e.what: e.value for e in gpucases.expectations(folder.name)
                 if not e.arch or e.arch == os.environ["LUMADEL_GPU_ARCH"]}
    refusing = ("compile-failed", "link-failed")
    found = {}
    for case in cases:
        verdict = given.get(case.name, given.get("*", "ok"))
        if verdict.split(" ")[0] in refusing and not case.limit:
            found[case.name] = verdict
    return found


def run_code(*words):
    """gpu.py code on this architecture, as show-gpu-code.sh runs it: (output, status)."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        status = gpu.main(["code", os.environ["LUMADEL_GPU_ARCH"],
                           os.environ["LUMADEL_GPU_STATS"], *words,
                           "--harness", os.environ["LUMADEL_SHADER_CHECK"]])
    return out.getvalue(), status


class OnTheRealDrivers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        arch, tool = os.environ["LUMADEL_GPU_ARCH"], os.environ["LUMADEL_GPU_STATS"]
        harness = os.environ["LUMADEL_SHADER_CHECK"]
        cls.cases = [c for c in gpucases.load() if c.arch == arch and
                     gpucode.can_show(c.driver, c) is None]
        cls.shipped = gpucode.show_all(cls.cases, tool, str(ROOT / "data"), harness)
        cls.edited = gpucode.show_all(cls.cases, tool, str(EDITED), harness)
        cls.unbanded = gpucode.show_all(cls.cases, tool, str(UNBANDED), harness)

    def test_some_cases_show_their_code(self):
        self.assertTrue(self.cases, "no case of this architecture can show its code")

    def test_every_case_that_can_shows_both_stages_after_their_counts(self):
        for shown in self.shipped:
            with self.subTest(case=shown.case.name):
                self.assertEqual(shown.problem, "")
                for stage in gpucode.STAGES:
                    lines = gpucode.section(shown, stage)
                    self.assertRegex(lines[0],
                                     r": \d+ instructions, (registers |no register count)")
                    self.assertTrue(lines[0].endswith(f"[{shown.renderer}]"))
                    self.assertEqual(shown.code[stage].header, lines[2 if shown.note else 1])
                    self.assertGreater(len(lines), 3, "no code")

    def test_a_branch_more_changes_the_fragment_counts_and_code(self):
        for before, after in zip(self.shipped, self.edited):
            with self.subTest(case=before.case.name):
                self.assertEqual(after.problem, "")
                self.assertNotEqual(before.counts["fs"][0], after.counts["fs"][0])
                self.assertNotEqual(before.code["fs"].lines, after.code["fs"].lines)
                # The vertex stage is the same file.
                self.assertEqual(before.counts["vs"], after.counts["vs"])

    def test_the_gpu_path_pages_excerpts_on_these_cases_are_what_it_prints(self):
        page = PAGE.read_text(encoding="utf-8")
        arch = os.environ["LUMADEL_GPU_ARCH"]
        found = {s.case.name: s for s in self.shipped}
        commands = set(re.findall(r"<!-- excerpt: (sudo bash scripts/show-gpu-code.sh[^>]*) -->",
                                  page))
        checked = 0
        for command in commands:
            words = command.split()[3:]
            wanted = words[words.index("--arch") + 1] if "--arch" in words else "amd64"
            if wanted != arch:
                continue
            names = [w for w in words if w in found]
            output = "\n".join("\n".join(gpucode.section(found[n], stage)) + "\n"
                               for n in names for stage in gpucode.STAGES)
            for excerpt in excerpts.excerpts(page, command):
                with self.subTest(command=command):
                    self.assertIsNone(excerpts.missing(excerpt, output))
                    checked += 1
        if arch == "amd64":
            self.assertTrue(checked, "no excerpt of show-gpu-code.sh checked")

    def test_the_bands_add_no_branch_and_the_page_names_the_listings_with_jumps(self):
        # gpu-path.md: the bands become compares and selects with no branch; the listings
        # that hold jumps hold as many without the bands, and the page names their drivers.
        text = " ".join(PAGE.read_text(encoding="utf-8").split())
        named = set(re.findall(r"(\w+)'s", re.search(r"The few jumps that (.*?) listings hold",
                                                     text).group(1)))
        jumping = set()
        for banded, plain in zip(self.shipped, self.unbanded):
            driver = banded.case.driver
            with self.subTest(case=banded.case.name):
                self.assertEqual(plain.problem, "")
                found = gpucode.branches(driver, banded.code["fs"])
                self.assertEqual(found, gpucode.branches(driver, plain.code["fs"]))
                if found:
                    jumping.add(driver)
        here = {c.driver for c in self.cases}
        self.assertEqual(named & here, jumping)

    def test_the_gpu_path_pages_compares_and_selects_are_each_cases(self):
        # "N `mnemonic`" in a row of the table of how each GPU compiles the bands: that many
        # in the fragment code of every case of the row's drivers, on this architecture.
        page = PAGE.read_text(encoding="utf-8")
        lines = page.split("| Driver (GPUs) | Compares |")[1].splitlines()[2:]
        drivers = {c.driver for c in gpucases.load()}
        checked = 0
        for line in lines:
            if not line.startswith("| "):
                break
            cells = line.split("|")[1:-1]
            names = [w.strip() for w in cells[0].split("(")[0].split(",")]
            claims = re.findall(r"(\d+) `([^`]+)`", cells[1] + " " + cells[2])
            if not all(n in drivers for n in names):
                continue
            for shown in self.shipped:
                if shown.case.driver not in names:
                    continue
                code = "\n".join(shown.code["fs"].lines)
                for count, mnemonic in claims:
                    with self.subTest(case=shown.case.name, mnemonic=mnemonic):
                        found = re.findall(rf"(?<![\w.]){re.escape(mnemonic)}(?![a-z0-9])", code)
                        self.assertEqual(len(found), int(count))
                        checked += 1
        self.assertTrue(checked, "no count of the table checked on this architecture")

    def test_the_annotated_listing_is_the_whole_code_of_its_stage(self):
        # The listing annotated line by line quotes each line of the stage's code, in order,
        # none left out, with only Intel's scheduling details cut.
        page = PAGE.read_text(encoding="utf-8")
        found = {s.case.name: s for s in self.shipped}
        title = next(re.finditer(r"<!-- annotated: (.*) -->", page)).group(1)
        command, stage = title.split(", ")
        words = command.split()[3:]
        wanted = words[words.index("--arch") + 1] if "--arch" in words else "amd64"
        if wanted != os.environ["LUMADEL_GPU_ARCH"]:
            self.skipTest(f"the annotated listing is of a {wanted} case")
        shown = found[words[-1]]
        stage = {"vertex stage": "vs", "fragment stage": "fs"}[stage]
        _, code, _ = excerpts.annotated(page, title)
        self.assertEqual([" ".join(line.split()) for line in code],
                         [excerpts.without_scheduling(line)
                          for line in shown.code[stage].lines])


class PiVersions(unittest.TestCase):
    def test_the_gpu_tables_pi_versions_are_what_their_drivers_report(self):
        table = excerpts.pi_versions(
            (ROOT / "docs" / "shader-check.md").read_text(encoding="utf-8"))
        self.assertEqual(sorted(table), ["v3d", "vc4"])
        cases = [c for c in gpucases.load() if c.arch == os.environ["LUMADEL_GPU_ARCH"]
                 and c.driver in table]
        if not cases:
            self.skipTest("the Raspberry Pi cases are arm64's")
        for case in cases:
            with self.subTest(case=case.name):
                run = gpucases.run(case, [os.environ["LUMADEL_SHADER_CHECK"]],
                                   cwd=str(ROOT / "data"),
                                   extra={"LUMADEL_SHADER_CHECK_DRAW": "no"})
                version = re.search(r"^version: (\S+)", run.out, re.M)
                glsl = re.search(r"^glsl: (\S+)", run.out, re.M)
                self.assertTrue(version and glsl, run.out + run.err)
                self.assertEqual((version.group(1), glsl.group(1)), table[case.driver])


# The cases of another architecture run under qemu-user, where each of the many runs below
# takes many times as long: those tests, of the tool's handling, which is the same code on
# every architecture, run on the machine's own.
EMULATED = gpucases.MULTIARCH[os.environ["LUMADEL_GPU_ARCH"]].split("-")[0] != platform.machine()
native_only = unittest.skipIf(EMULATED, "under qemu-user: run on the machine's own architecture")


@native_only
class RefusedPairs(unittest.TestCase):
    """A pair that a GPU refuses shows, for each of its stages there, what the driver said
    and neither code nor count, and the run ends with 1; the comparison too."""

    @classmethod
    def setUpClass(cls):
        arch = os.environ["LUMADEL_GPU_ARCH"]
        cls.cases = [c for c in gpucases.load() if c.arch == arch]

    def test_each_refused_pair_is_said_on_the_gpus_that_refuse_it(self):
        for folder, given in REFUSED:
            refusing = refusals(folder, given, self.cases)
            with self.subTest(pair=folder.name):
                self.assertTrue(refusing, "no case of this architecture refuses it")
                output, status = run_code(str(folder), *refusing)
                self.assertEqual(status, 1)
                sections = output.strip().split("\n\n")
                self.assertEqual(len(sections), 2 * len(refusing))
                for section in sections:
                    self.assertRegex(section.splitlines()[0],
                                     r"^== \S+, (vertex|fragment) stage: not built \[")
                    self.assertEqual(len(section.splitlines()), 2, section)
                    self.assertNotRegex(section, r"\d+ instructions|no count")
                for name, verdict in refusing.items():
                    said = "did not link" if verdict == "link-failed" else "did not compile"
                    self.assertIn(said, output.split(f"== {name}, ")[1])

    def test_each_refused_pair_compared_fails_with_no_figures_on_those_gpus(self):
        for folder, given in REFUSED:
            refusing = refusals(folder, given, self.cases)
            named = sorted(refusing)[:2]
            with self.subTest(pair=folder.name):
                output, status = run_code(str(ROOT / "data"), "--compare", str(folder), *named)
                self.assertEqual(status, 1)
                rows = output.split("\n\n")[0].splitlines()
                for name, verdict in refusing.items():
                    mine = [r for r in rows if r.split(" ")[0] == name]
                    self.assertEqual(len(mine), 2, rows)
                    for row in mine:
                        said = "did not link: " if verdict == "link-failed" else \
                            "did not compile"
                        self.assertIn("not compared: in the second pair", row)
                        self.assertIn(said, row)
                        self.assertNotRegex(row, r"\d+ -> \d+")
                for name in named:
                    # Their sections: the shipped pair's code, and the edit's message alone.
                    self.assertRegex(output, rf"== {name}, \w+ stage of \S+: not built \[")
                    self.assertNotRegex(output, rf"== {name}, \w+ stage: \S+ -> ")


@native_only
class Comparison(unittest.TestCase):
    def test_an_if_on_a_per_pixel_value_compared_on_every_case_shows_its_branches(self):
        output, status = run_code(str(ROOT / "data"), "--compare", str(BRANCHED))
        self.assertEqual(status, 0, output)
        arch = os.environ["LUMADEL_GPU_ARCH"]
        rows = output.splitlines()[2:]
        cases = [c for c in gpucases.load() if c.arch == arch]
        added = []
        for case in cases:
            mine = [r.split() for r in rows if r.split(" ")[0] == case.name]
            with self.subTest(case=case.name):
                if case.limit:
                    continue
                self.assertEqual([r[1] for r in mine], ["VS", "FS"], mine)
                if gpucode.can_show(case.driver, case) is None:
                    # case, stage, instructions a -> b (+n), branches a -> b (+n), ...
                    before, after = int(mine[1][6]), int(mine[1][8])
                    self.assertEqual(mine[0][6], mine[0][8], "the vertex stage is the same")
                    self.assertGreaterEqual(after, before)
                    if after > before:
                        added.append(case.driver)
        # The GPUs that branch keep this if a branch: every case of these drivers shows it.
        keeps = {"amd64": {"radeonsi", "iris", "crocus"}}.get(arch, set())
        for driver in keeps:
            shown = [c for c in cases if c.driver == driver]
            self.assertEqual(added.count(driver), len(shown), driver)
        self.assertTrue(added, "no case shows a branch more")

    def test_named_cases_compared_show_what_the_edit_added_as_a_diff(self):
        arch = os.environ["LUMADEL_GPU_ARCH"]
        named = [c.name for c in gpucases.load() if c.arch == arch and
                 gpucode.can_show(c.driver, c) is None][:2]
        output, status = run_code(str(ROOT / "data"), "--compare", str(BRANCHED), *named)
        self.assertEqual(status, 0, output)
        for name in named:
            with self.subTest(case=name):
                part = output.split(f"== {name}, fragment stage: ")[1].split("\n\n")[0]
                lines = part.splitlines()
                self.assertTrue(lines[0].endswith(f" -> {BRANCHED}"), lines[0])
                self.assertTrue(any(line.startswith("+") for line in lines[4:]), part)
                self.assertTrue(any(line.startswith("@@") for line in lines), part)


if __name__ == "__main__":
    unittest.main()
