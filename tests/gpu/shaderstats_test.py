"""The GPU benchmark's reading of each driver's shader statistics, on what the statistics tool
printed on each driver (cut short; shader-stats/NAME.txt, "|" for the tool's tabs): the
counts it takes from each driver's own form, the shaders it leaves out (the clear's, binning
and coordinate passes, superseded variants, wider SIMD widths) and nothing when a driver
reports nothing."""

import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # no cache beside the sources

import shaderstats  # noqa: E402

FIXTURES = Path(__file__).resolve().parent / "shader-stats"

# fixture, {stage: (instructions, registers)}
CASES = [
    # radeonsi with LLVM: the disassembly's instruction lines (tab-indented; labels are not)
    # count, the clear's shader does not.
    ("radeonsi-llvm", {'vs': (3, '40 S + 16 V'), 'fs': (2, '16 S + 8 V')}),
    # radeonsi with ACO: its listing after lowering to hardware instructions, comments left out.
    ("radeonsi-aco", {'vs': (3, '48 S + 20 V')}),
    # r600: ALU instruction groups and control-flow instructions; the fragment shader built
    # again for the draw counts once, as its last variant.
    ("r600", {'vs': (14, '4'), 'fs': (8, '2')}),
    ("r300", {'vs': (14, '2'), 'fs': (1, '1')}),
    # nouveau: type 0 is the vertex shader, 4 the fragment shader.
    ("nouveau", {'vs': (43, '8'), 'fs': (29, '8')}),
    # iris: of a fragment shader's SIMD widths the narrowest, whatever the order; no registers.
    ("iris", {'vs': (42, '-'), 'fs': (18, '-')}),
    ("crocus-vec4", {'vs': (26, '-'), 'fs': (28, '-')}),
    # v3d: the binning pass's vertex shader left out.
    ("v3d", {'vs': (30, '8'), 'fs': (12, '4')}),
    # freedreno: full registers; the binning pass's vertex shader left out.
    ("freedreno", {'vs': (31, '3'), 'fs': (9, '2')}),
    # panfrost from Bifrost on: the vertex shader's position and varying parts, summed.
    ("panfrost-bifrost", {'vs': (35, '-'), 'fs': (10, '-')}),
    ("panfrost-midgard", {'vs': (40, '6'), 'fs': (8, '2')}),
    # A driver that reports nothing on its shaders, and one that reports only the clear's.
    ("silent", {}),
    ("clear-only", {}),
]


class ShaderStats(unittest.TestCase):
    def test_each_drivers_messages(self):
        for name, expected in CASES:
            with self.subTest(name):
                text = (FIXTURES / f"{name}.txt").read_text(encoding="utf-8")
                lines = [line.replace("|", "\t") for line in text.splitlines()]
                self.assertEqual(shaderstats.shader_stats(lines), expected)

    def test_every_fixture_has_its_case(self):
        self.assertEqual(sorted(p.stem for p in FIXTURES.glob("*.txt")),
                         sorted(name for name, _ in CASES))


if __name__ == "__main__":
    unittest.main()
