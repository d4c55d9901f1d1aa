"""The GPU benchmark's reading of each driver's shader statistics, on what the statistics tool
printed on each driver (cut short; shader-stats/NAME.txt, "|" for the tool's tabs): the
counts it takes from each driver's own form, the shaders it leaves out (the clear's, binning
and coordinate passes, superseded variants, wider SIMD widths) and nothing when a driver
reports nothing; each driver's messages read in its own form (the driver table's), and
never in another's; the renderer line."""

import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # no cache beside the sources

import drivers  # noqa: E402
import shaderstats  # noqa: E402

FIXTURES = Path(__file__).resolve().parent / "shader-stats"

# fixture, the driver that printed it, {stage: (instructions, registers)}
CASES = [
    # radeonsi with LLVM: the disassembly's instruction lines (tab-indented; labels are not)
    # count, the clear's shader does not.
    ("radeonsi-llvm", "radeonsi", {'vs': (3, '40 S + 16 V'), 'fs': (2, '16 S + 8 V')}),
    # radeonsi with ACO: its listing after lowering to hardware instructions, comments left out.
    ("radeonsi-aco", "radeonsi", {'vs': (3, '48 S + 20 V')}),
    # r600: ALU instruction groups and control-flow instructions; the fragment shader built
    # again for the draw counts once, as its last variant.
    ("r600", "r600", {'vs': (14, '4'), 'fs': (8, '2')}),
    ("r300", "r300", {'vs': (14, '2'), 'fs': (1, '1')}),
    # nouveau: type 0 is the vertex shader, 4 the fragment shader.
    ("nouveau", "nouveau", {'vs': (43, '8'), 'fs': (29, '8')}),
    # iris: of a fragment shader's SIMD widths the narrowest, whatever the order; no registers.
    ("iris", "iris", {'vs': (42, '-'), 'fs': (18, '-')}),
    ("crocus-vec4", "crocus", {'vs': (26, '-'), 'fs': (28, '-')}),
    # v3d: the binning pass's vertex shader left out.
    ("v3d", "v3d", {'vs': (30, '8'), 'fs': (12, '4')}),
    # freedreno: full registers; the binning pass's vertex shader left out.
    ("freedreno", "freedreno", {'vs': (31, '3'), 'fs': (9, '2')}),
    # panfrost from Bifrost on: the vertex shader's position and varying parts, summed.
    ("panfrost-bifrost", "panfrost", {'vs': (35, '-'), 'fs': (10, '-')}),
    ("panfrost-midgard", "panfrost", {'vs': (40, '6'), 'fs': (8, '2')}),
    # A driver that reports nothing on its shaders, and one that reports only the clear's.
    ("silent", "lima", {}),
    ("clear-only", "radeonsi", {}),
]


def fixture(name):
    text = (FIXTURES / f"{name}.txt").read_text(encoding="utf-8")
    return [line.replace("|", "\t") for line in text.splitlines()]


class ShaderStats(unittest.TestCase):
    def test_each_drivers_messages(self):
        for name, driver, expected in CASES:
            with self.subTest(name):
                self.assertEqual(shaderstats.shader_stats(fixture(name), driver), expected)
                # Read without a driver, in every form, the same.
                self.assertEqual(shaderstats.shader_stats(fixture(name)), expected)

    def test_a_form_reads_no_other_drivers_messages(self):
        for name, driver, expected in CASES:
            others = {d for d, known in drivers.DRIVERS.items()
                      if known.stats != drivers.get(driver).stats}
            for other in sorted(others):
                with self.subTest(fixture=name, read_as=other):
                    self.assertEqual(shaderstats.shader_stats(fixture(name), other), {})

    def test_every_fixture_has_its_case(self):
        self.assertEqual(sorted(p.stem for p in FIXTURES.glob("*.txt")),
                         sorted(name for name, _, _ in CASES))

    def test_every_driver_of_a_form_has_a_fixture_of_it(self):
        read = {drivers.get(driver).stats for _, driver, expected in CASES if expected}
        self.assertEqual(read, set(shaderstats.FORMS))
        for name, known in drivers.DRIVERS.items():
            with self.subTest(name):
                self.assertIn(known.stats, set(shaderstats.FORMS) | {""})

    def test_the_renderer_line(self):
        outputs = [
            ("renderer\tATI RV515\nmessage\tbuild\tVS shader: 1 inst\n", "ATI RV515"),
            ("message\tbuild\trenderer\tnot this\n", ""),
            ("", ""),
            ("renderer\tfirst\nrenderer\tAMD CAYMAN (DRM 2.50.0\t6.12)\n",
             "AMD CAYMAN (DRM 2.50.0\t6.12)"),
            (" renderer\tindented\nrenderer: a harness's form\n", ""),
        ]
        for out, renderer in outputs:
            with self.subTest(out):
                self.assertEqual(shaderstats.renderer(out), renderer)


if __name__ == "__main__":
    unittest.main()
