#!/usr/bin/env python3
"""trace-frame.sh's reading of `apitrace dump` (tools/framecalls.py): on lumadel.dump, the
dump of a real recording of the program cut after its seventh frame, and on small dumps
made up where the real one cannot show a case (a call that the first frame lacks, an
argument holding commas and quotes)."""

import re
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

    def test_escaped_quotes_and_backslashes_in_a_source_end_no_call(self):
        # A source's lines as the dump gives them (apitrace writes its \ as \\ and its " as
        # \"), after the line that opens the string; the last one closes it.
        cases = [
            ['// a quote: \\"', "void main() {}", '", length = NULL)'],
            ['// a backslash, then a quote: \\\\\\"', '", length = NULL)'],
            ['// \\"quoted\\", then a backslash: \\\\', "}", '", length = NULL)'],
            ['// a backslash last: \\\\", length = NULL)'],
            ['// \\"(\\", \\"{\\" and \\"[\\" \\\\\\\\', '", length = NULL)'],
            ['\\"\\"\\"', "// )", '\\\\\\"\\\\", length = NULL)'],
        ]
        for source in cases:
            with self.subTest(source):
                lines = ['4 glShaderSourceARB(shaderObj = 2, count = 1, string = &"#version 110']
                lines += source + ["5 glCompileShaderARB(shaderObj = 2)",
                                   "6 glXSwapBuffers(dpy = 0x1, drawable = 2)"]
                calls = framecalls.read_dump(lines)
                self.assertEqual([(c.number, c.name) for c in calls],
                                 [(4, "glShaderSourceARB"), (5, "glCompileShaderARB"),
                                  (6, "glXSwapBuffers")])
                self.assertEqual(calls[0].text, "\n".join(lines[:-2])[2:])
                self.assertEqual(calls[0].arguments()[3:], [("length", "NULL")])
                self.assertEqual(framecalls.frames(calls), [calls])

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
        others = lines.index("Not in every frame:")
        self.assertEqual(lines[others + 1], "  glXMakeContextCurrent (frame 2)")



class Width(unittest.TestCase):
    def test_a_call_breaks_between_its_arguments_and_a_value_too_long_is_folded(self):
        many = ", ".join(str(n) for n in range(1, 41))
        # call text, width, columns given to its number, its lines, values folded
        cases = [
            ("glA(a = 1, b = {1, 2, 3, 4}) = 7 // fake", 20, 0,
             ["1 glA(a = 1, b = {1,", "    2, 3, 4}) = 7", "    // fake"], 0),
            (f"glB(s = {{{many}}})", 40, 0, ["1 glB(", "    s = {1, 2, 3, 4, 5, 6, ... 34 more})"],
             1),
            ('glShaderSourceARB(string = &"' + "x" * 50 + '\n}", length = NULL)', 40, 0,
             ["1 glShaderSourceA ... 64 more characters", '}", length = NULL)'], 1),
            ('glF(s = "' + "z" * 60 + '")', 44, 0,
             ["1 glF(", '    s = "zzzzzzzzzzzz ... 50 more characters'], 1),
            ("glC(a = 1)", 12, 0, ["1 glC(a = 1)"], 0),
            ("glC(a = 1)", 12, 2, ["1 glC(", "    a = 1)"], 0),
            ("glD() = {1, 2, 3}", 12, 0, ["1 glD()", "    = {1, 2,", "    3}"], 0),
            ('glE(s = "a, b", t = "(") = "c d"', 18, 0,
             ['1 glE(s = "a, b",', '    t = "(")', '    = "c d"'], 0),
        ]
        for text, width, reserve, lines, folded in cases:
            with self.subTest(text=text, width=width, reserve=reserve):
                out = framecalls._Lines(width)
                out.call("1 ", framecalls.Call(1, text.split("(")[0], text), 4, reserve)
                self.assertEqual(out.lines, lines)
                self.assertEqual(out.folded, folded)

    def test_a_folded_value_ends_with_what_it_leaves_out(self):
        # value, the columns it may take, what is left of it
        cases = [
            ("{1, 2, 3, 4, 5, 6}", 18, "{1, 2, ... 4 more}"),
            ("{1, 2, 3, 4, 5, 6}", 17, "{1, ... 5 more}"),
            ("&{a = 1, b = 2, c = 3}", 20, "&{a = 1, ... 2 more}"),
            ("0123456789" * 5, 30, "0123456 ... 43 more characters"),
            ("{" + "x" * 40 + ", 1}", 30, "{xxxxxx ... 38 more characters"),
            ('"' + "y" * 40 + '"', 29, '"yyyyy ... 36 more characters'),
        ]
        for value, room, folded in cases:
            with self.subTest(value=value, room=room):
                self.assertEqual(framecalls._fold(value, room), folded)

    def test_no_line_of_the_report_is_wider_than_its_width_and_none_is_lost(self):
        calls = framecalls.read_dump(DUMP.splitlines())
        texts = {c.number: c.text for c in calls}
        for width in (100, 80, 64):
            with self.subTest(width=width):
                lines = framecalls.report(calls, 5, width)
                self.assertEqual([line for line in lines if len(line) > width], [])
                # Each call's lines put together again: the call as the dump gives it, but
                # where a value is folded.
                shown, folded, at = 0, 0, 0
                while at < len(lines):
                    numbered = re.match(r"(\d+) ", lines[at])
                    at += 1
                    if not numbered:
                        continue
                    text = texts[int(numbered.group(1))]
                    if "\n" in text:
                        count = text.count("\n") + 1
                        together = "\n".join(lines[at - 1:at - 1 + count])
                        at += count - 1
                    else:
                        together = lines[at - 1]
                        while at < len(lines) and lines[at].startswith("    "):
                            together += " " + lines[at].strip()
                            at += 1
                    shown += 1
                    marks = len(re.findall(r" \.\.\. \d+ more( characters)?\b", together))
                    folded += marks
                    if not marks:
                        self.assertEqual(together, f"{numbered.group(1)} {text}")
                self.assertEqual(shown, 33 + 18)
                note = re.search(r"\bFolded to fit (\d+) columns: (\d+) values? \(",
                                 " ".join(lines))
                self.assertEqual(note.groups(), (str(width), str(folded)))
                self.assertGreater(folded, 0)

if __name__ == "__main__":
    unittest.main()
