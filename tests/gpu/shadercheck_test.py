"""The shader check's runner and report: every case run, a draw that the stand-in kernel
cannot take checked again without one, a missing shim and a hang told apart; the rows within
100 columns, long lines carried on indented lines; a summary that counts each verdict and
names the cases of each one but ok; each message once with its count and cases, from fixture
records and from those of a real run; shader-check.md's example as the report prints it. The runs
go to a stand-in harness, a script."""

import re
import stat
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # no cache beside the sources

import gpucases  # noqa: E402
import shadercheck  # noqa: E402
import verdicts  # noqa: E402

# Prints a whole clean build; then, as MODE says, dies in the draw (unless
# LUMADEL_SHADER_CHECK_DRAW=no), hangs in it, or draws. MODE=stuck hangs before the build,
# in a process of its own that holds the output open: stopping the run must stop it too.
HARNESS = """#!/bin/sh
if [ "$MODE" = stuck ]; then
  sleep 600 &
  wait
fi
echo "renderer: $RENDERER"
echo "Graficka kartica podrzava GLSL"
printf 'compile vertex: ok\\ncompile fragment: ok\\nlink: ok\\ngl-error: none\\n'
if [ "$LUMADEL_SHADER_CHECK_DRAW" = no ]; then
  echo "draw: skipped (not asked for)"
  exit 0
fi
echo "draw: started"
case "$MODE" in
  dies) echo "nv30: draw failed" >&2; kill -SEGV $$ ;;
  hangs) exec sleep 600 ;;
esac
printf 'draw gl-error: none\\ndraw: done\\n'
"""

PAGE = Path(__file__).resolve().parents[2] / "docs" / "shader-check.md"
# The records of a real run, on Debian 13's amd64 drivers, of tests/shader-pairs/syntax-error.
SYNTAX_RUN = Path(__file__).resolve().parent / "shader-check" / "syntax-error-amd64.records"

LONG = ("r300 FP: Compiler Error: Too many ALU instructions used: 1280, max: 512. Using a "
        "dummy shader instead of the one that the program gave, which is far too long here.")


def shim():
    # Any library that exists stands in for the shim: the harness here is a script.
    for folder in ("/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu"):
        if Path(folder, "libc.so.6").exists():
            return "libc.so.6", "amd64" if "x86_64" in folder else "arm64"
    raise unittest.SkipTest("no libc.so.6 in a library folder of the table's")


class Runner(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.harness = Path(self.work.name) / "harness"
        self.harness.write_text(HARNESS)
        self.harness.chmod(self.harness.stat().st_mode | stat.S_IXUSR)

    def tearDown(self):
        self.work.cleanup()

    def case(self, name, mode, limit="", timeout=30, library=None):
        library_name, arch = shim()
        return gpucases.Case(name, arch, "nouveau", library or library_name,
                             [("RENDERER", "NV40"), ("MODE", mode)], "NV40", timeout, limit)

    def test_each_case_its_verdict_in_the_tables_order(self):
        # The hanging ones' limit is also that of the run again without a draw, which must
        # end within it on a busy machine too.
        cases = [self.case("draws", "draws"), self.case("dies", "dies"),
                 self.case("hangs", "hangs", timeout=10),
                 self.case("stuck-as-known", "stuck", "waits in poll", timeout=10),
                 self.case("stuck", "stuck", timeout=10),
                 self.case("no-shim", "draws", library="libnowhere_noop_drm_shim.so")]
        checked = shadercheck.check_cases(cases, str(self.harness), self.work.name)
        got = [(case.name, v.verdict, v.line) for case, v in checked]
        self.assertEqual(got[0], ("draws", "ok", "-"))
        self.assertEqual(got[1], ("dies", "undrawn",
                                  "checked without a draw: the draw broke off (exit status "
                                  "139)"))
        self.assertEqual(got[2], ("hangs", "undrawn", "checked without a draw: the draw timed "
                                  "out"))
        self.assertEqual(got[3], ("stuck-as-known", "known-limit", "waits in poll"))
        self.assertEqual(got[4], ("stuck", "check-failed", "no context: timed out; nothing on "
                                  "stderr"))
        self.assertEqual(got[5][:2], ("no-shim", "check-failed"))
        self.assertIn("libnowhere_noop_drm_shim.so", got[5][2])


class Report(unittest.TestCase):
    checked = [
        ("radeonsi-navi31", verdicts.Verdict(
            "ok", "AMD Radeon RX 7900 XTX (radeonsi, navi31, LLVM 19.1.7, DRM 3.49, "
            "7.3.0-fc-v793)", "-")),
        ("r300-r420", verdicts.Verdict("replaced", "ATI R420", LONG)),
        ("r300-rv515", verdicts.Verdict("replaced", "ATI RV515", "r300: short")),
        ("crocus-g4x", verdicts.Verdict(
            "compile-failed (vertex, fragment)",
            "Mesa Mobile Intel® GM45 Express Chipset (CTG)", "0:1(10): error: GLSL 1.30")),
        ("lima-mali450", verdicts.Verdict("known-limit", "-", "waits in poll")),
        ("iris-tgl", verdicts.Verdict("ok", "Mesa Intel(R) Iris(R) Xe Graphics (TGL GT2)", "-")),
    ]

    def test_rows_fit_and_carry_long_lines_indented(self):
        rows = shadercheck.rows(self.checked)
        self.assertTrue(all(len(line) <= 100 for line in rows), rows)
        # Each case starts a line of its own; what follows it is indented.
        starts = [line.split()[0] for line in rows if not line.startswith(" ")]
        self.assertEqual(starts, [name for name, _ in self.checked])
        text = " ".join(line.strip() for line in rows)
        for _, v in self.checked:
            self.assertIn(f"[{v.renderer}]", text)
        # The lines that explain the verdicts are the messages', not the rows'.
        self.assertEqual(len(rows), len(self.checked) + 1)
        self.assertNotIn("GLSL 1.30", text)
        self.assertIn("iris-tgl           ok             "
                      "[Mesa Intel(R) Iris(R) Xe Graphics (TGL GT2)]", rows)

    def test_summary_counts_and_names(self):
        notes = ["arm64: not run (this machine cannot run arm64 programs; qemu-user-static can)"]
        lines = shadercheck.summary(self.checked, notes)
        self.assertEqual(lines[0], "6 cases: 2 ok, 1 known-limit, 2 replaced, 1 compile-failed")
        self.assertEqual(lines[1:4], ["  known-limit: lima-mali450",
                                      "  replaced: r300-r420, r300-rv515",
                                      "  compile-failed: crocus-g4x"])
        self.assertEqual(lines[4:], notes)
        self.assertEqual(shadercheck.summary([]), ["0 cases:"])

    def test_many_failing_cases_wrap(self):
        checked = [(f"case-{i:02}", verdicts.Verdict("link-failed", "-", "x")) for i in range(30)]
        lines = shadercheck.summary(checked)
        self.assertGreater(len(lines), 2)
        self.assertTrue(all(len(line) <= 100 for line in lines))
        named = " ".join(lines[1:]).replace("link-failed:", "").replace(",", " ").split()
        self.assertEqual(named, [name for name, _ in checked])

    def test_each_message_once_with_its_count_and_cases(self):
        def checked(*pairs):
            return [(name, verdicts.Verdict("ok" if line == "-" else "replaced", "R", line))
                    for name, line in pairs]
        # checked, then [(message, its cases line)] in the messages' order
        table = [
            ("all ok: no messages", checked(("a", "-"), ("b", "-")), []),
            ("one case", checked(("a", "-"), ("b", "m")), [("m", "1 case: b")]),
            ("one message of several cases", checked(("a", "m"), ("b", "-"), ("c", "m")),
             [("m", "2 cases: a, c")]),
            ("in the order of each message's first case",
             checked(("a", "x"), ("b", "y"), ("c", "x"), ("d", "y"), ("e", "z")),
             [("x", "2 cases: a, c"), ("y", "2 cases: b, d"), ("z", "1 case: e")]),
            ("messages that differ in one character are two",
             checked(("a", "0:1(10): e"), ("b", "0:1(11): e")),
             [("0:1(10): e", "1 case: a"), ("0:1(11): e", "1 case: b")]),
        ]
        for name, given, groups in table:
            with self.subTest(name):
                lines = shadercheck.messages(given)
                if not groups:
                    self.assertEqual(lines, [])
                    continue
                self.assertEqual(lines[0], shadercheck.MESSAGES)
                body = [line for line in lines[1:] if line.startswith(" ")]
                self.assertEqual(body, [line for message, cases in groups
                                        for line in (f"  {message}", f"    {cases}")])

    def test_a_compilers_place_is_explained_once_where_a_message_names_one(self):
        note = shadercheck._wrapped(shadercheck.PLACE_NOTE, "", "")
        for lines, explained in ((["0:1(10): error: GLSL 1.30"], True),
                                 (["0:33(1): error: a", "0:4(20): error: b", "c"], True),
                                 (["r300: Skipping a draw command", "waits in poll"], False),
                                 (["glGetError: 0x0502 (GL_INVALID_OPERATION)"], False)):
            with self.subTest(lines):
                given = [(f"case-{i}", verdicts.Verdict("link-failed", "R", line))
                         for i, line in enumerate(lines * 3)]
                got = shadercheck.messages(given)
                self.assertEqual(got[-len(note):] == note, explained)
                self.assertEqual(" ".join(got).count("0:LINE(COL)"), 1 if explained else 0)

    def test_a_real_runs_syntax_error_is_printed_once_with_its_count(self):
        checked = shadercheck.read_records(SYNTAX_RUN.read_text(encoding="utf-8"))
        self.assertGreater(len(checked), 1)
        lines = shadercheck.report(checked)
        self.assertTrue(all(len(line) <= 100 for line in lines), lines)
        error = "0:33(1): error: syntax error, unexpected '}', expecting ',' or ';'"
        self.assertEqual(sum(error in line for line in lines), 1, lines)
        at = lines.index(f"  {error}")
        self.assertEqual(lines[at - 1], shadercheck.MESSAGES)
        self.assertTrue(lines[at + 1].startswith(f"    {len(checked)} cases: "), lines[at + 1])
        listed = []
        for line in lines[at + 1:]:
            if not line.startswith("    "):
                break
            listed += line.split(": ", 1)[-1].replace(",", " ").split()
        self.assertEqual(listed, [name for name, _ in checked])
        # A row per case still, each with its verdict and renderer.
        rows = shadercheck.rows(checked)
        self.assertEqual(lines[:len(rows)], rows)
        self.assertEqual(len([line for line in rows if not line.startswith(" ")]), len(checked))
        self.assertEqual(sum("0:LINE(COL)" in line for line in lines), 1)

    def test_records_round_trip(self):
        text = "\n".join(shadercheck.record(name, v) for name, v in self.checked)
        back = shadercheck.read_records(text + "\n")
        self.assertEqual([(n, v.verdict, v.renderer, v.line) for n, v in back],
                         [(n, v.verdict, v.renderer, v.line) for n, v in self.checked])


class PageExample(unittest.TestCase):
    def test_the_pages_example_is_what_the_report_prints_of_its_rows(self):
        # The example of shader-check.md's section on the report, its elided rows ("...") left
        # out: its rows, messages and the summary's lists are what the report makes of them.
        text = PAGE.read_text(encoding="utf-8")
        text = text[text.index("## Reading its report"):]
        blocks = text.split("```")[1::2]
        example = next(b for b in blocks if shadercheck.MESSAGES in b).strip("\n").splitlines()
        at = example.index(shadercheck.MESSAGES)
        end = next(i for i, line in enumerate(example) if re.match(r"\d+ cases:", line))
        shown = [line for line in example[:at] if line != "..."]
        given, message = {}, None
        for line in example[at + 1:end]:
            if line.startswith("    ") and message:
                given.update((name, message) for name in
                             line.split(": ", 1)[-1].replace(",", " ").split())
            message = line.strip() if line.startswith("  ") and line[2] != " " else None
        checked = []
        for line in shown:
            name, rest = line.split(" ", 1)
            verdict, renderer = rest.split(" [", 1)
            checked.append((name, verdicts.Verdict(verdict.strip(), renderer[:-1],
                                                   given.get(name, "-"))))
        self.assertEqual(shadercheck.rows(checked), shown)
        self.assertEqual(shadercheck.messages(checked), example[at:end])
        lists = [line for line in example[end + 1:] if line.startswith("  ")]
        self.assertEqual(shadercheck.summary(checked)[1:], lists)


if __name__ == "__main__":
    unittest.main()
