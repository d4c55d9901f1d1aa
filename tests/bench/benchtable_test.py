#!/usr/bin/env python3
"""bench.sh's arithmetic and tables (tools/benchtable.py): the median, the ratios, a frame's
instructions from two runs' totals, the reading of the raw figures, and the report made from
raw-figures.tsv, a small set of figures chosen so that each cell can be worked out by hand."""

import subprocess
import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # no cache beside the sources
HERE = Path(__file__).resolve().parent
TOOL = HERE.parents[1] / "tools" / "benchtable.py"

import benchtable

FIXTURE = (HERE / "raw-figures.tsv").read_text(encoding="utf-8")


def tables(report):
    """{the first two cells of its header: (header, {a row's first cell: {column: cell}})} of
    each Markdown table in a report."""
    found, current = {}, None
    for line in report.splitlines():
        if not line.startswith("|"):
            current = None
            continue
        cells = [cell.strip() for cell in line.strip("|").split("|")]
        if current is None:
            current = (cells, {})
            found[tuple(cells[:2])] = current
        elif set(line) != {"|", "-"}:
            current[1][cells[0]] = dict(zip(current[0], cells))
    return found


class Median(unittest.TestCase):
    def test_cases(self):
        cases = [
            ([7], 7),
            ([3, 1, 2], 2),  # unsorted, odd
            ([9, 1, 5, 3, 7], 5),
            ([4, 1, 3, 2], 2.5),  # unsorted, even: the mean of the middle two
            ([10, 30], 20),
            ([5, 5, 1, 9], 5),  # a repeated middle value
            ([117, 107, 110, 120, 99, 101], 108.5),
            ([550.9, 540.8, 558.2], 550.9),
            ([-2, -8, 4], -2),
            ([1388.4, 1175.8], 1282.1),
        ]
        for values, expected in cases:
            with self.subTest(values=values):
                self.assertAlmostEqual(benchtable.median(values), expected, places=9)

    def test_leaves_its_input_as_it_was(self):
        values = [3, 1, 2]
        benchtable.median(values)
        self.assertEqual(values, [3, 1, 2])

    def test_takes_any_iterable(self):
        self.assertEqual(benchtable.median(v for v in (8, 2, 4)), 4)

    def test_of_nothing_is_an_error(self):
        with self.assertRaises(ValueError):
            benchtable.median([])


class Arithmetic(unittest.TestCase):
    def test_ratios(self):
        # Rounded as printf rounds the quotient: to the nearest, a binary tie to even.
        cases = [
            (1, 2, 3, "0.500"),
            (2, 3, 3, "0.667"),
            (1, 8, 2, "0.12"),
            (3, 8, 2, "0.38"),
            (17300405, 17300727, 5, "0.99998"),
            (17300405, 17191286, 5, "1.00635"),
            (540.8, 550.9, 3, "0.982"),
            (117, 107, 3, "1.093"),
            (7, 7, 5, "1.00000"),
            (5, 4, 0, "1"),
        ]
        for a, b, places, expected in cases:
            with self.subTest(a=a, b=b, places=places):
                self.assertEqual(benchtable.ratio(a, b, places), expected)

    def test_ratio_takes_three_places_unless_told(self):
        self.assertEqual(benchtable.ratio(1, 3), "0.333")

    def test_ratio_to_nothing_is_an_error(self):
        with self.assertRaises(ZeroDivisionError):
            benchtable.ratio(1, 0)

    def test_a_frame_from_two_runs(self):
        cases = [
            ({20: 1_040_000, 120: 1_240_000}, 2000),
            ({120: 1_240_000, 20: 1_040_000}, 2000),  # the longer run given first
            ({20: 500_000, 120: 510_050}, 100),  # 100.5 a frame: truncated
            ({20: 500_000, 120: 510_099}, 100),
            ({10: 100, 11: 107}, 7),
            ({20: 1_000_000, 120: 999_950}, 0),  # -0.5 a frame: towards zero
            ({20: 1_000_000, 120: 999_800}, -2),
        ]
        for totals, expected in cases:
            with self.subTest(totals=totals):
                self.assertEqual(benchtable.per_frame(totals), expected)

    def test_a_frame_takes_two_runs(self):
        for totals in ({}, {20: 100}, {20: 100, 120: 200, 220: 300}):
            with self.subTest(totals=totals), self.assertRaises(ValueError):
                benchtable.per_frame(totals)

    def test_milliseconds(self):
        cases = [(0, 0, 0), (0, 999_999, 0), (0, 1_000_000, 1), (5, 117_999_999 + 5, 117),
                 (1_700_000_000_000_000_000, 1_700_000_000_110_500_000, 110)]
        for start, end, expected in cases:
            with self.subTest(start=start, end=end):
                self.assertEqual(benchtable.milliseconds(start, end), expected)

    def test_medians_as_shown(self):
        cases = [(117, "117"), (117.0, "117"), (108.5, "108.5"), (0, "0"), (1282.5, "1282.5")]
        for value, expected in cases:
            with self.subTest(value=value):
                self.assertEqual(benchtable.shown(value), expected)

    def test_windows(self):
        cases = [("600x600", ("600 × 600", 360000)), ("1920x1080", ("1920 × 1080", 2073600)),
                 ("1x7", ("1 × 7", 7))]
        for size, expected in cases:
            with self.subTest(size=size):
                self.assertEqual(benchtable.window(size), expected)


class Tables(unittest.TestCase):
    def test_rows(self):
        cases = [
            (["a", "b"], "| a | b |"),
            (["a", "", "b"], "| a | | b |"),
            ([1, 2.5, "x y"], "| 1 | 2.5 | x y |"),
            (["", ""], "| | |"),
        ]
        for cells, expected in cases:
            with self.subTest(cells=cells):
                self.assertEqual(benchtable.row(cells), expected)

    def test_table(self):
        self.assertEqual(benchtable.table(["A", "B", "C"], [[1, "", 3], ["x", "y", "z"]]),
                         "| A | B | C |\n|---|---|---|\n| 1 | | 3 |\n| x | y | z |")

    def test_a_row_that_does_not_fit_its_header_is_an_error(self):
        for cells in ([1], [1, 2, 3]):
            with self.subTest(cells=cells), self.assertRaises(ValueError):
                benchtable.table(["A", "B"], [cells])


class Reading(unittest.TestCase):
    def setUp(self):
        self.figures = benchtable.read(FIXTURE.splitlines(keepends=True))

    def test_runs_of_each_kind_in_the_order_measured(self):
        self.assertEqual(self.figures.fps["toon"], [500.0, 300.0, 400.0])
        self.assertEqual(self.figures.fps["clear"], [1000.0, 1200.0, 1100.0])
        self.assertEqual(self.figures.startup_ms["unlit"], [100, 90, 95])
        self.assertEqual(self.figures.turns, {"native": [500.0, 520.0, 480.0],
                                              "wine": [450.0, 430.0, 470.0]})
        self.assertEqual(self.figures.renderer, "llvmpipe (test), GL 4.5 (test)")
        self.assertEqual(self.figures.machine, ["Test CPU", "4", "2027-01-01"])

    def test_sizes_in_the_order_given(self):
        self.assertEqual(self.figures.sizes(), ["600x600", "1200x1200", "1920x1080"])
        reordered = [line for line in FIXTURE.splitlines() if "\t1920x1080\t" in line]
        reordered += [line for line in FIXTURE.splitlines() if "\t1920x1080\t" not in line]
        self.assertEqual(benchtable.read(reordered).sizes(),
                         ["1920x1080", "600x600", "1200x1200"])

    def test_frames_at_the_programs_own_window_and_at_each_size(self):
        cases = [("toon", "-", 2000), ("unlit", "-", 1000), ("lit", "-", 1600),
                 ("clear", "-", 100), ("toon", "600x600", 3000), ("lit", "1200x1200", 6000),
                 ("unlit", "1920x1080", 3300)]
        for kind, size, expected in cases:
            with self.subTest(kind=kind, size=size):
                self.assertEqual(self.figures.frame(kind, size), expected)

    def test_the_programs_own_messages_are_left_out(self):
        lines = FIXTURE.splitlines()
        figures = [line for line in lines if "\t" in line]
        self.assertLess(len(figures), len(lines))
        self.assertEqual(benchtable.read(figures), self.figures)

    def test_the_windows_builds_line_ends(self):
        lines = [line.replace("\n", "\r\n") if line.startswith("turns\twine") else line
                 for line in FIXTURE.splitlines(keepends=True)]
        self.assertEqual(benchtable.read(lines).turns["wine"], [450.0, 430.0, 470.0])

    def test_lines_it_cannot_read(self):
        cases = [
            "fsp\ttoon\t500.0",  # no such figure
            "fps\ttoon",  # a field short
            "fps\ttoon\tfast",
            "startup\ttoon\t5",
            "instructions\tframes\ttoon\t-\t20",
            "instructions\tstartup\ttoon\tmany",
            "instructions\tframe\ttoon\t-\t20\t100",
        ]
        for line in cases:
            with self.subTest(line=line), self.assertRaisesRegex(ValueError, "line 2: "):
                benchtable.read(["machine\tCPU\t1\t2027-01-01\n", line + "\n"])

    def test_kinds_with_different_numbers_of_runs(self):
        lines = FIXTURE.splitlines() + ["fps\tlit\t420.0"]
        with self.assertRaisesRegex(ValueError, "number of frames per second runs"):
            benchtable.full_report(benchtable.read(lines))
        lines = FIXTURE.splitlines() + ["turns\twine\tfps\ttoon\t420.0"]
        with self.assertRaisesRegex(ValueError, "number of turns"):
            benchtable.full_report(benchtable.read(lines))

    def test_a_missing_figure_is_named(self):
        cases = [("\tclear\t-\t", "clear"), ("fps\tunlit\t", "unlit"),
                 ("resident KiB", "memory"), ("turns\twine\t", "wine"), ("machine\t", "machine")]
        for left_out, named in cases:
            with self.subTest(left_out=left_out):
                lines = [line for line in FIXTURE.splitlines() if left_out not in line]
                with self.assertRaisesRegex(ValueError, named):
                    benchtable.full_report(benchtable.read(lines))


class Report(unittest.TestCase):
    """The report of the fixture's figures, cell by cell, each worked out by hand."""

    @classmethod
    def setUpClass(cls):
        cls.report = benchtable.full_report(benchtable.read(FIXTURE.splitlines()))
        cls.tables = tables(cls.report)

    def check_cells(self, table, cases):
        header, rows = self.tables[table]
        for label, column, expected in cases:
            with self.subTest(row=label, column=column):
                self.assertEqual(rows[label][column], expected)
        for label, cells in rows.items():
            with self.subTest(row=label):
                self.assertEqual(len(cells), len(header))

    def test_the_frame_and_start_up_beside_the_references(self):
        fps = "Frame, frames per second (median of 3)"
        ms = "Start-up to first frame, ms (median of 3)"
        starts = "Start-up to first frame, instructions"
        frame = "Frame, instructions"
        self.check_cells(("Measure", "Program"), [
            (frame, "Program", "2000"), (frame, "Unlit reference", "1000"),
            (frame, "Lit reference", "1600"), (frame, "Clear and swap only", "100"),
            (frame, "Program / unlit", "2.00000"), (frame, "Program / lit", "1.25000"),
            (fps, "Program", "400.0"), (fps, "Unlit reference", "500.0"),
            (fps, "Lit reference", "410.0"), (fps, "Clear and swap only", "1100.0"),
            (fps, "Program / unlit", "1.250 (time)"), (fps, "Program / lit", "1.025 (time)"),
            (starts, "Program", "300"), (starts, "Unlit reference", "200"),
            (starts, "Lit reference", "240"), (starts, "Clear and swap only", ""),
            (starts, "Program / unlit", "1.50000"), (starts, "Program / lit", "1.25000"),
            (ms, "Program", "110"), (ms, "Unlit reference", "95"), (ms, "Lit reference", "105"),
            (ms, "Clear and swap only", ""), (ms, "Program / unlit", "1.158"),
            (ms, "Program / lit", "1.048"),
        ])

    def test_the_frame_by_window_size(self):
        header = self.tables[("Window", "Pixels")][0]
        self.assertEqual(header[-3:], ["Program, × 600 × 600", "Unlit, × 600 × 600",
                                       "Lit, × 600 × 600"])
        big, wide = "1200 × 1200", "1920 × 1080"
        cases = [(label, "Pixels", pixels) for label, pixels in
                 (("600 × 600", "360000"), (big, "1440000"), (wide, "2073600"))]
        cases += [
            ("600 × 600", "Program", "3000"), ("600 × 600", "Program, × 600 × 600", "1.000"),
            ("600 × 600", "Lit, × 600 × 600", "1.000"),
            (big, "Program", "7500"), (big, "Unlit reference", "3000"),
            (big, "Lit reference", "6000"), (big, "Program / unlit", "2.50000"),
            (big, "Program / lit", "1.25000"), (big, "Program, × 600 × 600", "2.500"),
            (big, "Unlit, × 600 × 600", "2.000"), (big, "Lit, × 600 × 600", "2.500"),
            (wide, "Program / unlit", "1.81818"), (wide, "Unlit, × 600 × 600", "2.200"),
            (wide, "Program, × 600 × 600", "2.000"),
        ]
        self.check_cells(("Window", "Pixels"), cases)
        self.assertEqual(list(self.tables[("Window", "Pixels")][1]), ["600 × 600", big, wide])

    def test_the_windows_build_beside_the_native_one(self):
        label = "Frame, frames per second (median of 3, taking turns)"
        _, rows = self.tables[("Measure", "Native (Linux)")]
        self.assertEqual(list(rows), [label])
        self.assertEqual(rows[label], {"Measure": label, "Native (Linux)": "500.0",
                                       "Windows build under Wine": "450.0",
                                       "Windows / native": "1.111 (time)"})

    def test_the_lines_between_the_tables(self):
        lines = self.report.splitlines()
        self.assertEqual(lines[0], "Machine: Test CPU, 4 cores; llvmpipe (test), GL 4.5 (test); "
                                   "2027-01-01")
        for expected in [
                "Clear and swap only, as a share of the unlit reference frame: 0.10000 "
                "(instructions).",
                "Heap allocations after the first frame: by the program's own code 0 in 19999 "
                "frames; by the whole process, GL driver included, 579979 in 19999 frames.",
                "Resident memory (KiB) after: 1000 frames 9000, 5000 frames 9004, 20000 frames "
                "9008.",
                "Frame, instructions, by window size:"]:
            with self.subTest(line=expected):
                self.assertIn(expected, lines)

    def test_the_order_of_its_parts(self):
        parts = [part.splitlines()[0] for part in self.report.split("\n\n")]
        self.assertEqual(len(parts), 6)
        self.assertTrue(parts[0].startswith("Machine: "))
        self.assertTrue(parts[1].startswith("| Measure | Program |"))
        self.assertTrue(parts[2].startswith("Clear and swap only"))
        self.assertTrue(parts[3].startswith("| Measure | Native (Linux) |"))
        self.assertEqual(parts[4], "Frame, instructions, by window size:")
        self.assertTrue(parts[5].startswith("| Window |"))
        self.assertTrue(self.report.endswith(" 2.000 |\n"))

    def test_the_sizes_alone(self):
        sizes = benchtable.sizes_report(benchtable.read(FIXTURE.splitlines()))
        lines = sizes.splitlines()
        self.assertEqual(lines[0], self.report.splitlines()[0])
        self.assertEqual(lines[1:4], ["", "Frame, instructions, by window size:", ""])
        self.assertEqual(sizes.split("\n\n")[-1], self.report.split("\n\n")[-1])
        # Without the figures that only the whole run measures.
        lines = [line for line in FIXTURE.splitlines()
                 if line.startswith(("machine\t", "renderer\t"))
                 or line.startswith("instructions\tframes\t") and line.split("\t")[3] != "-"]
        self.assertEqual(benchtable.sizes_report(benchtable.read(lines)), sizes)


class Command(unittest.TestCase):
    """The tool as bench.sh runs it: the figures on stdin, the report on stdout."""

    def run_tool(self, *arguments, figures=FIXTURE):
        return subprocess.run([sys.executable, "-B", str(TOOL), *arguments], input=figures,
                              capture_output=True, text=True, check=False)

    def test_reports(self):
        figures = benchtable.read(FIXTURE.splitlines())
        for mode, report in (("all", benchtable.full_report), ("sizes", benchtable.sizes_report)):
            with self.subTest(mode=mode):
                run = self.run_tool(mode)
                self.assertEqual((run.returncode, run.stderr), (0, ""))
                self.assertEqual(run.stdout, report(figures))

    def test_a_wrong_command_line(self):
        for arguments in ([], ["median"], ["all", "sizes"]):
            with self.subTest(arguments=arguments):
                run = self.run_tool(*arguments)
                self.assertEqual(run.returncode, 2)
                self.assertIn("usage: benchtable.py all|sizes", run.stderr)
                self.assertEqual(run.stdout, "")

    def test_figures_it_cannot_use(self):
        run = self.run_tool("all", figures=FIXTURE + "fps\ttoon\n")
        self.assertEqual(run.returncode, 1)
        self.assertIn(f"benchtable.py: line {len(FIXTURE.splitlines()) + 1}: ", run.stderr)
        self.assertEqual(run.stdout, "")


if __name__ == "__main__":
    unittest.main()
