"""scripts/screenshot.sh on the real program (LUMADEL_PROGRAM's build): its one picture, and
--compare with edits of the fragment stage, each of which gives one PNG of the two windows
side by side, the shipped pair's on the left in the shipped bands' colours and the edit's on
the right in the colours that the edit draws; an edit that does not compile has the GL's
log printed and status 1, its picture saved all the same. The teapot turns from frame to
frame, so the pictures are told apart by their colours, not compared pixel by pixel."""

import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "screenshot.sh"
BUILD = Path(os.environ["LUMADEL_PROGRAM"]).parent
sys.dont_write_bytecode = True  # no cache beside the sources

SHIPPED_VERTEX = (ROOT / "data" / "toon-vert.txt").read_text()
SHIPPED_FRAGMENT = (ROOT / "data" / "toon-frag.txt").read_text()
BLACK = (0, 0, 0)
RED = (255, 0, 0)
GREEN = (0, 255, 0)


def band_colours():
    """The shipped fragment stage's colours, as 8-bit pixels: (r, g, b) of each band."""
    found = re.findall(r"const vec4 \w+_COLOR = vec4\(([\d.]+), ([\d.]+), ([\d.]+), 1\.0\);",
                       SHIPPED_FRAGMENT)
    return [tuple(float(c) * 255 for c in colour) for colour in found]


BANDS = band_colours()


def is_band(pixel):
    """Whether PIXEL is one of the shipped bands' colours (the GL may round either way)."""
    return any(all(abs(p - b) <= 1 for p, b in zip(pixel, band)) for band in BANDS)


def read_png(path):
    """(width, height, rows of (r, g, b)) of the PNG at PATH, through netpbm."""
    data = subprocess.run(["pngtopnm", str(path)], check=True, capture_output=True).stdout
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    assert header, "pngtopnm gave no 8-bit PPM"
    width, height = int(header.group(1)), int(header.group(2))
    body = data[header.end():]
    rows = [[tuple(body[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
            for y in range(height)]
    return width, height, rows


def colours(rows, start, end):
    """The colours of columns START to END (not included) of ROWS, with their counts."""
    counts = {}
    for row in rows:
        for pixel in row[start:end]:
            counts[pixel] = counts.get(pixel, 0) + 1
    return counts


def one_colour(colour):
    """A fragment stage that paints every pixel of the teapot COLOUR."""
    return ("void main()\n{\n    gl_FragColor = vec4(%s, 1.0);\n}\n"
            % ", ".join(f"{c / 255:.1f}" for c in colour))


def without_semicolon(fragment):
    """FRAGMENT with the semicolon of its last statement left out: no compiler takes it."""
    broken = fragment.replace("gl_FragColor = color;", "gl_FragColor = color")
    assert broken != fragment, "the shipped fragment stage no longer ends in that line"
    return broken


def teapot_of(colour):
    """A check that the teapot's pixels (those not black) are all COLOUR."""
    return lambda test, found: test.assertEqual(set(found) - {BLACK}, {colour})


def shipped_bands(test, found):
    test.assertTrue(all(is_band(pixel) for pixel in set(found) - {BLACK}), found)
    test.assertGreaterEqual(len(set(found) - {BLACK}), 2, found)


def no_band(test, found):
    teapot = set(found) - {BLACK}
    test.assertTrue(teapot, "the edit's window shows nothing but black")
    test.assertFalse([pixel for pixel in teapot if is_band(pixel)], found)


class Screenshot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="lumadel-screenshot-")

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def run_script(self, *args):
        return subprocess.run(["bash", str(SCRIPT), *map(str, args)], capture_output=True,
                              text=True, stdin=subprocess.DEVNULL, timeout=600)

    def shipped_width(self):
        """The width of the window's picture, from the script's one-picture form."""
        out = Path(self.work.name) / "one.png"
        done = self.run_script(out, 0, BUILD)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(f"Screenshot: {out}", done.stdout)
        width, _, rows = read_png(out)
        shipped_bands(self, colours(rows, 0, width))
        return width

    def test_one_picture_of_the_shipped_pair(self):
        self.assertGreater(self.shipped_width(), 0)

    # name, the edit's fragment stage, the status, the check of the right side's colours,
    # what stderr must hold
    CASES = [
        ("one colour", one_colour(RED), 0, teapot_of(RED), []),
        ("another colour", one_colour(GREEN), 0, teapot_of(GREEN), []),
        ("the shipped pair", SHIPPED_FRAGMENT, 0, shipped_bands, []),
        ("a fragment stage that does not compile", without_semicolon(SHIPPED_FRAGMENT), 1,
         no_band, ["The edited pair's run printed the GL's log", "error"]),
    ]

    def test_compare_puts_the_edit_right_of_the_shipped_pair(self):
        width = self.shipped_width()
        for name, fragment, status, check, messages in self.CASES:
            with self.subTest(name):
                edited = Path(self.work.name) / re.sub(r"\W", "-", name)
                edited.mkdir()
                (edited / "toon-vert.txt").write_text(SHIPPED_VERTEX)
                (edited / "toon-frag.txt").write_text(fragment)
                out = edited / "compare.png"
                done = self.run_script("--compare", edited, out, 0, BUILD)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(f"Screenshot: {out} (left: the shipped pair in data/; "
                              f"right: the edit in {edited})", done.stdout)
                for message in messages:
                    self.assertIn(message, done.stderr)
                if not messages:
                    self.assertNotIn("printed the GL's log", done.stderr)
                total, height, rows = read_png(out)
                self.assertGreaterEqual(total, 2 * width)
                # Whatever lies between the two pictures is of one colour, not black.
                gap = set(colours(rows, width, total - width))
                self.assertLessEqual(len(gap), 1, gap)
                self.assertNotIn(BLACK, gap)
                shipped_bands(self, colours(rows, 0, width))
                check(self, colours(rows, total - width, total))

    def test_compare_refuses_a_folder_without_the_pair(self):
        lone = Path(self.work.name) / "vertex-alone"
        lone.mkdir()
        (lone / "toon-vert.txt").write_text(SHIPPED_VERTEX)
        out = lone / "compare.png"
        done = self.run_script("--compare", lone, out, 0, BUILD)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn("holds no toon-vert.txt and toon-frag.txt", done.stderr)
        self.assertFalse(out.exists())


if __name__ == "__main__":
    unittest.main()
