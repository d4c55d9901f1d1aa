"""Every line of the project's code within 100 columns: C++, Python, shell and CMake, build
folders aside, as the test of the run bit finds files; prose, tables and recorded outputs
aside. Columns are characters, not bytes."""

import os
import unittest
from fnmatch import fnmatch
from pathlib import Path

LIMIT = 100
ROOT = Path(__file__).resolve().parents[2]
CODE = ("*.cpp", "*.h", "*.py", "*.sh", "*.cmake", "CMakeLists.txt")


def code_files(root):
    """The code's files under ROOT, relative to it: build folders, .git and caches left out."""
    found = [Path(".ci/run")] if (root / ".ci/run").is_file() else []
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = [name for name in subfolders
                         if not name.startswith("build") and name not in (".git", "__pycache__")]
        found += [Path(folder, name).relative_to(root) for name in files
                  if any(fnmatch(name, pattern) for pattern in CODE)]
    return sorted(found)


def too_long(text, limit=LIMIT):
    """The (line number, length) of each line of TEXT longer than LIMIT characters."""
    return [(number, len(line)) for number, line in enumerate(text.splitlines(), 1)
            if len(line) > limit]


class LineLength(unittest.TestCase):
    def test_counts_characters_and_each_line(self):
        cases = [
            ("x" * 100, []),
            ("x" * 101, [(1, 101)]),
            ("é" * 100 + "\n" + "ä" * 101, [(2, 101)]),  # two bytes each
            ("short\n" + "y" * 120 + "\r\n", [(2, 120)]),
            ("", []),
        ]
        for text, expected in cases:
            with self.subTest(text[:20]):
                self.assertEqual(too_long(text), expected)

    def test_every_code_file(self):
        files = code_files(ROOT)
        self.assertGreater(len(files), 100, f"too few of the code's files found: {files}")
        long = [f"{name}:{number}: {length} columns" for name in files
                for number, length in too_long((ROOT / name).read_text(encoding="utf-8"))]
        self.assertEqual(long, [])


if __name__ == "__main__":
    unittest.main()
