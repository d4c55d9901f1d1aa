"""The driver table (tools/gpu/drivers.py): every form and reader it names is one that the
statistics and code readers hold, and each of theirs serves a driver; every driver shows its
code or says why not; the variables that make a driver print its code keep those that make
it report its statistics; every case's driver is in it; and the benchmark's runs and the
code viewer's take each driver's variables from it, seen by a stand-in tool."""

import stat
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # no cache beside the sources

import drivers  # noqa: E402
import gpubench  # noqa: E402
import gpucases  # noqa: E402
import gpucode  # noqa: E402
import shaderstats  # noqa: E402

# Writes its environment to env.KIND in the folder it runs in, and says its renderer.
STAND_IN = """#!/bin/sh
env > "$PWD/env.$1"
printf 'renderer\\tStand-in GPU\\n'
"""


def flags(value):
    return {f for f in value.split(",") if f}


class Table(unittest.TestCase):
    def test_every_form_and_reader_named_exists_and_serves_a_driver(self):
        for name, known in drivers.DRIVERS.items():
            with self.subTest(name):
                self.assertIn(known.stats, set(shaderstats.FORMS) | {""})
                self.assertIn(known.reader, set(gpucode.READERS) | {""})
                self.assertTrue(known.units)
        self.assertEqual({d.stats for d in drivers.DRIVERS.values()} - {""},
                         set(shaderstats.FORMS))
        self.assertEqual({d.reader for d in drivers.DRIVERS.values()} - {""},
                         set(gpucode.READERS))

    def test_each_driver_shows_its_code_or_says_why_not(self):
        for name, known in drivers.DRIVERS.items():
            with self.subTest(name):
                # A reader, and what makes the driver print its code; or the reason alone.
                self.assertNotEqual(bool(known.reader), bool(known.no_code))
                if known.reader:
                    self.assertTrue(known.code or known.report)
                else:
                    self.assertEqual(known.code, {})
                self.assertEqual(gpucode.can_show(name),
                                 None if known.reader else known.no_code)

    def test_printing_the_code_keeps_the_statistics(self):
        # The code viewer's variables go over the benchmark's: a flag of the statistics'
        # that they leave out would leave the code without its counts.
        for name, known in drivers.DRIVERS.items():
            run = {**known.settings, **known.report, **known.code}
            for variable, value in known.report.items():
                with self.subTest(driver=name, variable=variable):
                    self.assertLessEqual(flags(value), flags(run[variable]))

    def test_every_cases_driver_is_in_the_table(self):
        self.assertLessEqual({c.driver for c in gpucases.load()}, set(drivers.DRIVERS))


HARNESS = """#!/bin/sh
printf 'renderer: Stand-in GPU\\ncompile vertex: ok\\ncompile fragment: ok\\nlink: ok\\n'
printf 'gl-error: none\\ndraw: started\\ndraw gl-error: none\\ndraw: done\\n'
"""


class Runs(unittest.TestCase):
    """Each driver's runs, of the benchmark and of the code viewer, on a stand-in tool."""

    def setUp(self):
        arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                              text=True).stdout.strip()
        if arch not in gpucases.MULTIARCH:
            self.skipTest(f"no GPU cases for {arch}")
        self.arch = arch
        # A library file that stands in for each case's shim, which the code viewer needs.
        if not gpucases.Case("x", arch, "r300", "libc.so.6").shim_path().is_file():
            self.skipTest("no library file to stand in for the shim")
        self.work = tempfile.TemporaryDirectory()
        self.tool = Path(self.work.name) / "tool"
        self.tool.write_text(STAND_IN)
        self.tool.chmod(self.tool.stat().st_mode | stat.S_IEXEC)
        # The shader check's harness, which the code viewer runs first: a clean build.
        self.harness = Path(self.work.name) / "harness"
        self.harness.write_text(HARNESS)
        self.harness.chmod(self.harness.stat().st_mode | stat.S_IEXEC)

    def tearDown(self):
        self.work.cleanup()

    def environment(self, kind):
        lines = (Path(self.work.name) / f"env.{kind}").read_text().splitlines()
        return dict(line.split("=", 1) for line in lines if "=" in line)

    def test_each_run_takes_its_drivers_variables(self):
        for name, known in drivers.DRIVERS.items():
            with self.subTest(name):
                case = gpucases.Case(f"x-{name}", self.arch, name, "libc.so.6", [],
                                     "Stand-in GPU", 60)
                done = gpubench.stats_run(case, str(self.tool), "lit", self.work.name)
                self.assertEqual(done.status, 0, done.err)
                bench = self.environment("lit")
                shown = gpucode.show(case, str(self.tool), self.work.name, str(self.harness))
                self.assertEqual(shown.problem, "")
                code = self.environment("toon")
                for variable, value in {**known.settings, **known.report}.items():
                    self.assertEqual(bench.get(variable), value, variable)
                for variable, value in {**known.settings, **known.report,
                                        **known.code}.items():
                    self.assertEqual(code.get(variable), value, variable)
                for env in (bench, code):
                    self.assertEqual(env.get("GALLIUM_THREAD"), "0")
                    self.assertEqual(env.get("MESA_LOADER_DRIVER_OVERRIDE"), name)
                # Every other run of the case (the suite's replays, the shader check's) takes
                # the settings too, without which some never end.
                plain = case.environment({})
                for variable, value in known.settings.items():
                    self.assertEqual(plain.get(variable), value, variable)


if __name__ == "__main__":
    unittest.main()
