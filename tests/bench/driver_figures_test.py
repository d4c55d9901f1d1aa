#!/usr/bin/env python3
"""The benchmark driver's frames per second (lumadel_bench fps, the program LUMADEL_BENCH
names), read as bench.sh hands them to tools/benchtable.py: a line for each kind in each run,
the kinds taking turns, and the renderer, whether read whole or as the Windows build's turns
are. On the display that DISPLAY names (CMake starts a private Xvfb); run from the build
folder, which holds the shader files."""

import os
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True  # no cache beside the sources

import benchtable

BENCH = os.environ["LUMADEL_BENCH"]


def frames_per_second(runs, frames=20):
    run = subprocess.run([BENCH, "fps", str(runs), str(frames)], capture_output=True,
                         text=True, check=False)
    if run.returncode != 0:
        raise AssertionError(f"lumadel_bench fps {runs} {frames}: status {run.returncode}\n"
                             f"{run.stderr}")
    return run.stdout.splitlines()


class FramesPerSecond(unittest.TestCase):
    def test_a_figure_for_each_kind_in_each_run(self):
        for runs in (1, 2, 3):
            with self.subTest(runs=runs):
                lines = frames_per_second(runs)
                kinds = [line.split("\t")[1] for line in lines if line.startswith("fps\t")]
                self.assertEqual(kinds, list(benchtable.KINDS) * runs)
                figures = benchtable.read(lines)
                self.assertNotEqual(figures.renderer, "")
                self.assertEqual(sorted(figures.fps), sorted(benchtable.KINDS))
                for kind, values in figures.fps.items():
                    self.assertEqual(len(values), runs, kind)
                    self.assertTrue(all(value > 0 for value in values), (kind, values))
                    self.assertTrue(min(values) <= benchtable.median(values) <= max(values))

    def test_a_turn_of_each_build(self):
        lines = frames_per_second(1)
        figures = benchtable.read([f"turns\t{build}\t{line}" for build in ("native", "wine")
                                   for line in lines])
        self.assertEqual(len(figures.turns["native"]), 1)
        self.assertEqual(figures.turns["native"], figures.turns["wine"])
        self.assertEqual(figures.fps, {})


if __name__ == "__main__":
    unittest.main()
