#!/usr/bin/env python3
"""show-gpu-code.sh's GPU layer on the real drivers (the GPU driver suite, in a Debian 13
system with mesa-drm-shim): on every case of the build's architecture whose driver can
show its code, the shipped pair's vertex and fragment code, each after its counts on that
GPU's renderer; and with tests/gpu/gpu-code/texture-lookup, whose fragment stage adds a
branch, a different fragment count and code on each; and the README's excerpts of
show-gpu-code.sh on this architecture's cases are what it prints.
  LUMADEL_GPU_ARCH      the build's Debian architecture
  LUMADEL_GPU_STATS     the GPU benchmark's tool (lumadel_gpu_shader_stats)
  LUMADEL_INTEL_SHIM    the Intel shim, where the architecture has Intel cases"""

import os
import re
import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
ROOT = Path(__file__).resolve().parents[2]

import gpucases  # noqa: E402
import gpucode  # noqa: E402
import excerpts  # noqa: E402

EDITED = ROOT / "tests" / "gpu" / "gpu-code" / "fifth-band"


class OnTheRealDrivers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        arch, tool = os.environ["LUMADEL_GPU_ARCH"], os.environ["LUMADEL_GPU_STATS"]
        cls.cases = [c for c in gpucases.load() if c.arch == arch and
                     gpucode.can_show(c.driver) is None]
        cls.shipped = gpucode.show_all(cls.cases, tool, str(ROOT / "data"))
        cls.edited = gpucode.show_all(cls.cases, tool, str(EDITED))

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

    def test_the_readmes_excerpts_on_these_cases_are_what_it_prints(self):
        readme = (ROOT / "README.md").read_text(encoding="utf-8")
        arch = os.environ["LUMADEL_GPU_ARCH"]
        found = {s.case.name: s for s in self.shipped}
        commands = set(re.findall(r"<!-- excerpt: (sudo bash scripts/show-gpu-code.sh[^>]*) -->",
                                  readme))
        checked = 0
        for command in commands:
            words = command.split()[3:]
            wanted = words[words.index("--arch") + 1] if "--arch" in words else "amd64"
            if wanted != arch:
                continue
            names = [w for w in words if w in found]
            output = "\n".join("\n".join(gpucode.section(found[n], stage)) + "\n"
                               for n in names for stage in gpucode.STAGES)
            for excerpt in excerpts.excerpts(readme, command):
                with self.subTest(command=command):
                    self.assertIsNone(excerpts.missing(excerpt, output))
                    checked += 1
        if arch == "amd64":
            self.assertTrue(checked, "no excerpt of show-gpu-code.sh checked")


if __name__ == "__main__":
    unittest.main()
