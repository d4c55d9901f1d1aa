"""The GPU benchmark's row for one case, from the statistics tool's runs (toon and lit): the
figures and the goal, and the rows that say why there are none (no shim, a known limit, a
renderer that is not the case's GPU, a driver that reports nothing)."""

import sys
import unittest

sys.dont_write_bytecode = True  # no cache beside the sources

import gpubench  # noqa: E402
import gpucases  # noqa: E402


def tool(*messages, renderer="ATI RV515", status=0):
    lines = [f"renderer\t{renderer}"] + [f"message\tframes\t{m}" for m in messages]
    return gpucases.Run("\n".join(lines) + "\n", "", status)


def shader(stage, instructions, temps):
    return (f"{stage} shader: {instructions} inst, 0 vinst, 0 sinst, 0 predicate, 0 flowcontrol, "
            f"0 loops, 0 tex, 0 presub, 0 omod, {temps} temps, 0 consts, 0 lits, 1 cycles")


def cells(row):
    return [cell.strip() for cell in row.strip("|").split("|")]


class BenchRow(unittest.TestCase):
    def setUp(self):
        self.case = gpucases.find("r300-rv515")
        if not self.case.shim_path().is_file():
            # The rows past the shim's check need one: any file stands in for it.
            self.case.shim = "libc.so.6"
            if not self.case.shim_path().is_file():
                self.skipTest("no library file to stand in for the shim")

    def test_rows(self):
        toon = tool(shader("VS", 14, 2), shader("FS", 9, 3))
        rows = {
            "the goal holds": (toon, tool(shader("VS", 20, 4), shader("FS", 5, 1)),
                               ["14", "9", "23", "20", "5", "25", "2 / 3", "4 / 1",
                                "holds (23 ≤ 25)"]),
            "the goal fails": (toon, tool(shader("VS", 10, 4), shader("FS", 5, 1)),
                               ["14", "9", "23", "10", "5", "15", "2 / 3", "4 / 1",
                                "fails by 8: VS +4, FS +4"]),
            "no fixed-function shader": (toon, tool(), ["14", "9", "23", "", "", "", "2 / 3",
                                         "", "(no fixed-function shader reported; status 0)"]),
            "no statistics at all": (tool(), tool(), ["(the driver reports no statistics of "
                                     "its shaders; status 0)"] + [""] * 8),
        }
        for name, (t, l, expected) in rows.items():
            with self.subTest(name):
                row = gpubench.bench_row(self.case, t, l)
                self.assertEqual(cells(row), [self.case.name, "ATI RV515"] + expected)

    def test_rows_without_figures(self):
        llvmpipe = tool(shader("VS", 14, 2), renderer="llvmpipe (LLVM 19.1.7, 256 bits)")
        self.assertEqual(cells(gpubench.bench_row(self.case, llvmpipe, llvmpipe))[1],
                         '(not r300: renderer "llvmpipe (LLVM 19.1.7, 256 bits)", status 0)')
        stuck = gpucases.Run("", "", "timeout")
        self.assertEqual(cells(gpubench.bench_row(self.case, stuck, stuck))[1],
                         '(not r300: renderer "", status 124)')
        self.case.limit = "waits in poll"
        self.assertEqual(cells(gpubench.bench_row(self.case, stuck, stuck))[1],
                         "(known limit: waits in poll)")
        self.case.shim = "libnowhere_noop_drm_shim.so"
        row = gpubench.bench_row(self.case, stuck, stuck)
        self.assertEqual(cells(row), [self.case.name, "(no shim libnowhere_noop_drm_shim.so)"]
                         + [""] * 9)
        self.assertIn("| |", row)


if __name__ == "__main__":
    unittest.main()
