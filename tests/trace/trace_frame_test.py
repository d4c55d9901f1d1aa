#!/usr/bin/env python3
"""scripts/trace-frame.sh on the real program (LUMADEL_PROGRAM) and the shipped pair, on its
own Xvfb: start-up holds the ARB shader-object calls, light 0's position is set in every
frame, and the calls that it says every frame repeats are exactly those of a later frame
of its recording (its hundredth, or its last whole one before that, past the five that
the script reads, when the window's first events are long over), read here from `apitrace
dump` on its own; every line is at most 100 columns, with as many values folded as it says,
each whole in the recording it keeps; and gpu-path.md's excerpts of its output are what it
prints, call numbers and addresses aside. Then on a pair whose fragment source ends in
quotes and a backslash: every call after the source is read."""

import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.dont_write_bytecode = True

import excerpts  # noqa: E402

LIGHT = "glLightfv(light = GL_LIGHT0, pname = GL_POSITION, params = {1, 0, 1, 0})"
SHADER_OBJECTS = ["glCreateShaderObjectARB", "glCreateShaderObjectARB", "glShaderSourceARB",
                  "glShaderSourceARB", "glCompileShaderARB", "glCompileShaderARB",
                  "glCreateProgramObjectARB", "glAttachObjectARB", "glAttachObjectARB",
                  "glLinkProgramARB", "glUseProgramObjectARB"]
CALL = re.compile(r"(\d+) ([A-Za-z_]\w*)\(")


def sections(report):
    """{the start of a heading: [lines under it]} of the report."""
    found, current = {}, None
    for line in report.splitlines():
        heading = re.match(r"(Start-up|One frame|Every frame|Not in every frame)\b", line)
        if heading:
            current = found.setdefault(heading.group(1), [])
        elif current is not None:
            current.append(line)
    return found


def unbroken(lines):
    """LINES with each call, and each list of changing values, that the report broke onto
    lines of its own put together again: a line indented by four columns more than the one
    it continues (a source's lines aside, which the report leaves as they are)."""
    together = []
    for line in lines:
        indent = len(line) - len(line.lstrip(" "))
        if together and line.strip() and indent in (4, 8) and \
                not together[-1].startswith(" " * indent):
            together[-1] += " " + line.strip()
        else:
            together.append(line)
    return together


def dumped_frames(trace):
    """The calls of each whole frame of TRACE, as `apitrace dump` lines without their
    numbers: those after the swap before it, up to its own swap."""
    dump = subprocess.run(["apitrace", "dump", "--color=never", str(trace)], check=True,
                          capture_output=True, text=True).stdout
    frames, current = [], []
    for line in dump.splitlines():
        match = CALL.match(line)
        if not match:
            continue
        current.append(line[len(match.group(1)) + 1:])
        if match.group(2) == "glXSwapBuffers":
            frames.append(current)
            current = []
    return frames


class TraceFrame(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="lumadel-trace-frame-")
        cls.trace = Path(cls.work.name) / "kept.trace"
        done = subprocess.run(["bash", str(ROOT / "scripts" / "trace-frame.sh"), "--trace",
                               str(cls.trace), str(ROOT / "data")], capture_output=True,
                              text=True, stdin=subprocess.DEVNULL, timeout=600)
        cls.status, cls.report, cls.err = done.returncode, done.stdout, done.stderr
        cls.parts = sections(done.stdout)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def setUp(self):
        self.assertEqual(self.status, 0, self.err)

    def names(self, part):
        return [m.group(2) for m in map(CALL.match, self.parts[part]) if m]

    def test_start_up_holds_the_shader_object_calls_and_the_frame_none(self):
        startup = [n for n in self.names("Start-up") if n.endswith("ARB")]
        self.assertEqual([n for n in startup if n != "glGetObjectParameterivARB"],
                         SHADER_OBJECTS)
        self.assertFalse([n for n in self.names("One frame") if n.endswith("ARB")])
        self.assertIn("program: Graficka kartica podrzava GLSL", self.err)

    def test_the_lights_position_is_set_in_every_frame(self):
        frame = [line.split(" ", 1)[1] for line in self.parts["One frame"] if CALL.match(line)]
        self.assertIn(LIGHT, frame)
        self.assertIn(f"  {LIGHT}", self.parts["Every frame"])

    def test_the_calls_every_frame_repeats_are_exactly_those_of_a_later_frame(self):
        repeated = []  # [text, {argument: values}]
        for line in unbroken(self.parts["Every frame"]):
            change = re.match(r" {6}(\w+) changes: (.*)$", line)
            if change:
                repeated[-1][1][change.group(1)] = change.group(2).split(", ")
            elif line.startswith("  ") and line.strip():
                repeated.append([line[2:], {}])
        frames = dumped_frames(self.trace)
        self.assertGreaterEqual(len(frames), 8, "the recording holds fewer than eight frames")
        # Before the angle comes round to where it started (3600 frames on).
        later = frames[min(len(frames), 100) - 1]
        self.assertEqual(len(later), len(repeated), "\n".join(later))
        for (text, changes), call in zip(repeated, later):
            if not changes:
                self.assertEqual(call, text)
                continue
            # A changing argument holds the later frame's own value there.
            for argument in changes:
                value = re.search(rf"\b{argument} = ([^,)]*)", call).group(1)
                self.assertNotIn(value, changes[argument], "a later frame repeats a value")
                call = call.replace(f"{argument} = {value}",
                                    f"{argument} = {changes[argument][0]}", 1)
            self.assertEqual(call, text)

    def test_every_line_fits_in_one_hundred_columns_and_the_recording_keeps_them_whole(self):
        lines = self.report.splitlines()
        self.assertEqual([line for line in lines if len(line) > 100], [])
        # The values it folded: as many as it says, and each whole in the recording it kept.
        note = re.search(r"\bFolded to fit 100 columns: (\d+) values? \(", " ".join(lines))
        self.assertIsNotNone(note, "it folds no value of start-up's long results")
        marks = re.findall(r" \.\.\. \d+ more(?: characters)?\b", self.report)
        self.assertEqual(int(note.group(1)), len(marks))
        dump = subprocess.run(["apitrace", "dump", "--color=never", str(self.trace)],
                              check=True, capture_output=True, text=True).stdout
        for kept, more, unit in re.findall(r"^ *(?:= )?(\S.*?) \.\.\. (\d+) more( characters)?",
                                           self.report, re.M):
            with self.subTest(kept):
                whole = re.search(re.escape(kept.rstrip(",")) + (r"[^}]*" if not unit else ""),
                                  dump)
                self.assertIsNotNone(whole, "the recording lacks a value that it folded")
                if not unit:  # a list: the items it left out follow in the recording
                    self.assertEqual(whole.group(0).count(", ") - kept.count(", "), int(more))
        config = next(line for line in dump.splitlines() if " glXChooseFBConfig(" in line)
        self.assertGreater(len(config), 100)

    def test_the_gpu_path_pages_excerpts_are_what_it_prints(self):
        page = (ROOT / "docs" / "gpu-path.md").read_text(encoding="utf-8")
        quoted = excerpts.excerpts(page, "bash scripts/trace-frame.sh")
        self.assertTrue(quoted, "gpu-path.md quotes no output of trace-frame.sh")
        for excerpt in quoted:
            self.assertIsNone(excerpts.missing(excerpt, self.report,
                                               excerpts.numbers_and_addresses_aside))



class QuotesInASource(unittest.TestCase):
    """The shipped pair with comments that hold quotes and backslashes at the fragment
    source's end, its last character a backslash: the report reads the source as one call,
    as the recording holds it, and every call after it."""

    # The comments as the source holds them, and as the dump gives them (\ as \\, " as \").
    COMMENTS = ['// "quoted", \\" and \\\\ and a backslash last: \\']
    DUMPED = ['// \\"quoted\\", \\\\\\" and \\\\\\\\ and a backslash last: \\\\", length = NULL)']

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="lumadel-trace-quotes-")
        folder = Path(cls.work.name)
        for name in ("toon-vert.txt", "toon-frag.txt"):
            text = (ROOT / "data" / name).read_text(encoding="utf-8")
            if name == "toon-frag.txt":
                text += "\n".join(cls.COMMENTS)
            (folder / name).write_text(text, encoding="utf-8")
        done = subprocess.run(["bash", str(ROOT / "scripts" / "trace-frame.sh"), str(folder)],
                              capture_output=True, text=True, stdin=subprocess.DEVNULL,
                              timeout=600)
        cls.status, cls.report, cls.err = done.returncode, done.stdout, done.stderr

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def test_the_calls_after_the_source_are_read(self):
        self.assertEqual(self.status, 0, self.err)
        parts = sections(self.report)
        startup = [m.group(2) for m in map(CALL.match, parts["Start-up"]) if m]
        self.assertEqual([n for n in startup if n.endswith("ARB") and
                          n != "glGetObjectParameterivARB"], SHADER_OBJECTS)
        lines = self.report.splitlines()
        end = lines.index(self.DUMPED[-1])
        self.assertEqual(lines[end - len(self.DUMPED) + 1:end + 1], self.DUMPED)
        self.assertRegex(lines[end + 1], r"^\d+ glCompileShaderARB\(shaderObj = 1\)$")
        self.assertEqual(len([line for line in parts["One frame"] if CALL.match(line)]), 18)


if __name__ == "__main__":
    if not os.environ.get("LUMADEL_PROGRAM"):
        sys.exit("LUMADEL_PROGRAM: the built program")
    unittest.main()
