#!/usr/bin/env python3
"""trace-frame.sh's reading of `apitrace dump` (tools/framecalls.py): on lumadel.dump, the
dump of a real recording of the program cut after its seventh frame, and on small dumps
made up where the real one cannot show a case (a call that the first frame lacks, an
argument holding commas and quotes)."""

import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True

import framecalls  # noqa: E402

DUMP = (Path(__file__).resolve().parent / "lumadel.dump").read_text(encoding="utf-8")

FRAME = ["glClear", "glLoadIdentity", "glMultMatrixf", "glTranslated", "glLightfv", "glRotatef",
         "glEnableClientState", "glEnableClientState", "glEnableClientState",
         "glTexCoordPointer", "glNormalPointer", "glVertexPointer", "glDrawElements",
         "glDisableClientState", "glDisableClientState", "glDisableClientState", "glFlush",
         "glXSwapBuffers"]


def made_up(startup, *frames):
    """A dump of the calls named: start-up's, then each frame's, with a swap after it."""
    names = list(startup)
    for frame in frames:
        names += frame + ["glXSwapBuffers"]
    return framecalls.read_dump(f"{n} {name}()" for n, name in enumerate(names, 1))


class ReadDump(unittest.TestCase):
    def test_a_shaders_source_is_one_call_comments_and_blank_lines_included(self):
        calls = framecalls.read_dump(DUMP.splitlines())
        sources = [c for c in calls if c.name == "glShaderSourceARB"]
        self.assertEqual([c.number for c in sources], [1996, 1997])
        text = sources[1].text
        self.assertIn("\n// Toon shading, fragment stage:", text)
        self.assertIn("\n\nvarying float lightIntensity;\n\n", text)
        self.assertTrue(text.endswith('}\n", length = NULL)'))
        # The call after it starts a call of its own.
        self.assertEqual(calls[calls.index(sources[1]) + 1].name, "glCompileShaderARB")

    def test_arguments_as_the_dump_gives_them(self):
        calls = framecalls.read_dump([
            "5 glLightfv(light = GL_LIGHT0, pname = GL_POSITION, params = {1, 0, 1, 0})",
            '6 glShaderSourceARB(shaderObj = 2, count = 1, string = &"a, (b", length = NULL)',
            "7 glCreateProgramObjectARB() = 3"])
        self.assertEqual(calls[0].arguments(), [("light", "GL_LIGHT0"), ("pname", "GL_POSITION"),
                                                ("params", "{1, 0, 1, 0}")])
        self.assertEqual(calls[1].arguments()[2:], [("string", '&"a, (b"'), ("length", "NULL")])
        self.assertEqual(calls[2].arguments(), [])

    def test_quotes_and_brackets_in_arguments(self):
        # call text, its arguments, and whether the text ends inside a quoted string
        cases = [
            ('glA(x = "a) b", y = 2) = 4', [("x", '"a) b"'), ("y", "2")], False),
            ('glB(s = "a \\" (, b", n = NULL)', [("s", '"a \\" (, b"'), ("n", "NULL")], False),
            ("glC(m = {{1, 2}, [3, (4, 5)]}, k = 6)", [("m", "{{1, 2}, [3, (4, 5)]}"),
                                                       ("k", "6")], False),
            ('glD(s = "}{", t = "", u = 1)', [("s", '"}{"'), ("t", '""'), ("u", "1")], False),
            ("glE(a, , b)", [("", "a"), ("", ""), ("", "b")], False),
            ('glF(s = &"void main() {\n  x = 1,', [("s", '&"void main() {\n  x = 1,')], True),
        ]
        for text, arguments, open_quote in cases:
            with self.subTest(text):
                call = framecalls.Call(1, text.split("(")[0], text)
                self.assertEqual(call.arguments(), arguments)
                self.assertEqual(framecalls._open_quote(text), open_quote)

    def test_frames_end_at_each_swap_and_an_unfinished_one_is_left_out(self):
        calls = framecalls.read_dump(DUMP.splitlines())
        frames = framecalls.frames(calls)
        self.assertEqual(len(frames), 7)
        self.assertEqual([c.name for c in frames[3]], FRAME)


class Split(unittest.TestCase):
    def test_start_up_ends_where_the_first_frame_begins(self):
        s = framecalls.split(framecalls.read_dump(DUMP.splitlines()), 5)
        names = [c.name for c in s.startup]
        for call in ("glCreateShaderObjectARB", "glShaderSourceARB", "glCompileShaderARB",
                     "glCreateProgramObjectARB", "glAttachObjectARB", "glLinkProgramARB",
                     "glUseProgramObjectARB", "glViewport", "glMatrixMode"):
            self.assertIn(call, names)
        # Start-up's last calls are freeglut's, before the first frame's clear.
        self.assertEqual(s.startup[-1].number, 2016)
        self.assertEqual([c.name for c in s.frames[0]], FRAME)
        self.assertEqual(s.frames[0][0].number, 2017)

    def test_every_frame_repeats_the_frames_calls_with_the_angle_changing(self):
        s = framecalls.split(framecalls.read_dump(DUMP.splitlines()), 5)
        self.assertEqual([c.name for c, _ in s.repeated], FRAME)
        changing = {c.name: v for c, v in s.repeated if v}
        self.assertEqual(changing, {"glRotatef": [("angle", ["0", "0.1", "0.2", "0.3", "0.4"])]})
        light = [c.text for c, _ in s.repeated if c.name == "glLightfv"]
        self.assertEqual(light, ["glLightfv(light = GL_LIGHT0, pname = GL_POSITION, "
                                 "params = {1, 0, 1, 0})"])
        # freeglut makes its context current again in the second frame only.
        self.assertEqual(s.others, [("glXMakeContextCurrent", [2])])

    def test_a_call_that_one_frame_lacks_is_not_repeated(self):
        calls = made_up(["glEnable"], ["glClear", "glBegin", "glFlush"],
                        ["glClear", "glFlush"], ["glClear", "glBegin", "glFlush"])
        s = framecalls.split(calls, 2)
        self.assertEqual([c.name for c, _ in s.repeated],
                         ["glClear", "glFlush", "glXSwapBuffers"])
        self.assertEqual([c.name for c in s.startup], ["glEnable"])
        self.assertEqual(s.others, [("glBegin", [1])])

    def test_too_few_frames_tell_nothing(self):
        calls = made_up(["glEnable"], ["glClear"], ["glClear"])
        self.assertIsNone(framecalls.split(calls, 2))
        self.assertIsNotNone(framecalls.split(calls, 1))
        self.assertIsNone(framecalls.split(calls, 0))

    def test_the_report_prints_each_call_once_in_its_section(self):
        lines = framecalls.report(framecalls.read_dump(DUMP.splitlines()), 5)
        text = "\n".join(lines)
        self.assertTrue(lines[0].startswith("Start-up: "))
        self.assertEqual(text.count("1997 glShaderSourceARB("), 1)
        frame = lines.index("One frame, the first: 18 calls, 2017 to 2034")
        self.assertEqual(lines[frame + 1], "2017 glClear(mask = GL_DEPTH_BUFFER_BIT | "
                                           "GL_COLOR_BUFFER_BIT)")
        self.assertIn("Every frame repeats these 18 calls, in this order (frames 1 to 5 read):",
                      lines)
        self.assertIn("      angle changes: 0, 0.1, 0.2, 0.3, 0.4", lines)
        self.assertEqual(lines[-2:], ["Not in every frame:", "  glXMakeContextCurrent (frame 2)"])


if __name__ == "__main__":
    unittest.main()
