"""The shader check's verdict on one case, from fixture reports of the harness (stdout) and
of the driver (stderr) such as Mesa 25's drivers give: which verdict wins, which log line
explains it, that driver messages count and that none is dropped, that a rule naming several
drivers holds for each of them and no other, what a draw adds, and that a software renderer
or a broken run fails the check itself. Needs no GPU driver."""

import dataclasses
import sys
import unittest

sys.dont_write_bytecode = True  # no cache beside the sources

import drivers  # noqa: E402
import gpucases  # noqa: E402
import verdicts  # noqa: E402

RULES = verdicts.load_rules()

BUILT = """renderer: ATI R420
version: 2.1 Mesa 25.0.7-2+deb13u1
glsl: 1.20
Graficka kartica podrzava GLSL
compile vertex: ok
compile fragment: ok
link: ok
gl-error: none"""
# A pair that compiled, linked and drew with no GL error.
CLEAN = BUILT + "\ndraw: started\ndraw gl-error: none\ndraw: done"

DERIVATIVES = ("MESA: warning: r300: WARNING: Shader is trying to use derivatives, but the "
               "hardware doesn't support it. Expect possible misrendering (it's not a bug, do "
               "not report it).")


def case(name="r300-r420", limit=""):
    """A case of the GPU table, with LIMIT as its known limit."""
    return dataclasses.replace(gpucases.find(name), limit=limit)


def on(renderer, out=CLEAN):
    return out.replace("ATI R420", renderer)


def nv40(body):
    return "renderer: NV40\n" + body


# name, stdout, stderr, status, case, limit, verdict, line
CASES = [
    ("a clean run is ok", CLEAN, "", 0, "r300-r420", "", "ok", "-"),
    ("drm-shim's own lines are not about the shader", CLEAN,
     "DRM_IOCTL_GET_CAP: unhandled 0x10\nDRM_SHIM: unhandled core DRM ioctl 0x3C (0xc01064ab)\n"
     "Unknown drm_i915_query_item id=5\nUnknown DRM_IOCTL_V3D_GET_PARAM 13\n"
     "Using GC2000 as shim gpu", 0, "r300-r420", "", "ok", "-"),
    ("what v3d says of the stand-in kernel's answers at a draw is not about the shader",
     on("V3D 4.2.14.0"), "export failed\nMESA: error: export failed", 0, "v3d-4.2", "", "ok",
     "-"),
    ("what vc4 says of the stand-in kernel's answers at a draw is not about the shader",
     on("VC4 V3D 2.1"), "Draw call returned Success.  Expect corruption.", 0, "vc4", "", "ok",
     "-"),
    ("a draw call that really failed still counts", on("VC4 V3D 2.1"),
     "Draw call returned Invalid argument.  Expect corruption.", 0, "vc4", "", "warning",
     "Draw call returned Invalid argument.  Expect corruption."),
    # A rule holds for the drivers it names alone: the same line on another driver is one
    # that no rule of that driver knows, shown as a warning.
    ("v3d's line about the stand-in kernel is a warning on r300", CLEAN,
     "export failed", 0, "r300-r420", "", "warning", "export failed"),
    ("vc4's skipped draw is a warning on r300", CLEAN,
     "vc4: shader compile failed, skipping draw call", 0, "r300-r420", "", "warning",
     "vc4: shader compile failed, skipping draw call"),
    ("r300's dummy shader is a warning on nouveau", on("NV40"),
     "r300 FP: Cannot translate a shader. Using a dummy shader instead.", 0, "nouveau-nv40", "",
     "warning", "r300 FP: Cannot translate a shader. Using a dummy shader instead."),
    ("a dummy fragment shader is replaced, with the compiler's reason", CLEAN,
     "r300 FP: Compiler Error:\nToo many ALU instructions used: 1280, max: 512.\n"
     "Using a dummy shader instead.", 0, "r300-r420", "", "replaced",
     "r300 FP: Compiler Error: Too many ALU instructions used: 1280, max: 512."),
    ("skipped draws are replaced", CLEAN,
     "r300 VP: Cannot translate a shader. Corresponding draws will be skipped.", 0, "r300-r420", "",
     "replaced", "r300 VP: Cannot translate a shader. Corresponding draws will be skipped."),
    ("a dummy shader after a warning is still replaced", CLEAN,
     DERIVATIVES + "\nr300 FP: Cannot translate a shader. Using a dummy shader instead.", 0,
     "r300-r420", "", "replaced",
     "r300 FP: Cannot translate a shader. Using a dummy shader instead."),
    ("a draw that the driver skips is replaced", CLEAN,
     "r300: Skipping a draw command. There is a problem with the shaders.", 0, "r300-r420", "",
     "replaced", "r300: Skipping a draw command. There is a problem with the shaders."),
    # A rule that names two drivers holds for each of them, and for no third.
    ("crocus's failed compile of a shader variant is replaced",
     on("Mesa Mobile Intel® GM45 Express Chipset (CTG)"), "Failed to compile fragment shader: "
     "FS compile failed: Failure to register allocate.", 0, "crocus-g4x", "", "replaced",
     "Failed to compile fragment shader: FS compile failed: Failure to register allocate."),
    ("iris's failed compile of a shader variant is replaced",
     on("Mesa Intel(R) Iris(R) Xe Graphics (TGL GT2)"), "Failed to compile vertex shader: "
     "VS compile failed: Failure to register allocate.", 0, "iris-tgl", "", "replaced",
     "Failed to compile vertex shader: VS compile failed: Failure to register allocate."),
    ("the Intel drivers' failed compile is a warning on radeonsi",
     on("AMD Radeon RX 7900 XTX (radeonsi, navi31, LLVM 19.1.7)"),
     "Failed to compile fragment shader: x", 0, "radeonsi-navi31", "", "warning",
     "Failed to compile fragment shader: x"),
    ("what panfrost says of the stand-in kernel's answers at a draw is not about the shader",
     on("Mali-G52 (Panfrost)"), "export failed\nMESA: error: export failed", 0, "panfrost-g52",
     "", "ok", "-"),
    ("v3d's and panfrost's line about the stand-in kernel is a warning on vc4",
     on("VC4 V3D 2.1"), "MESA: error: export failed", 0, "vc4", "", "warning",
     "MESA: error: export failed"),
    ("a vc4 draw that skips its call is replaced", on("VC4 V3D 2.1"),
     "vc4: shader compile failed, skipping draw call", 0, "vc4", "", "replaced",
     "vc4: shader compile failed, skipping draw call"),
    ("possible misrendering is a warning", CLEAN, DERIVATIVES, 0, "r300-r420", "", "warning",
     DERIVATIVES),
    ("an unknown driver message is shown as a warning, not dropped", CLEAN,
     "DRM_IOCTL_GET_CAP: unhandled 0x10\nlima: something new about the shader", 0, "r300-r420", "",
     "warning", "lima: something new about the shader"),
    ("a failed vertex compile names the stage and the first error", nv40(
        "Graficka kartica podrzava GLSL\n0:1(10): warning: extension used\n"
        "0:1(10): error: GLSL 1.30 is not supported. Supported versions are: 1.10, 1.20, and "
        "1.00 ES\n\nerror: linking with uncompiled shader\ncompile vertex: failed\n"
        "compile fragment: ok\nlink: failed\ngl-error: 0x0502\n"
        "draw: skipped (the build failed)"), "", 1, "nouveau-nv40", "", "compile-failed (vertex)",
     "0:1(10): error: GLSL 1.30 is not supported. Supported versions are: 1.10, 1.20, and "
     "1.00 ES"),
    ("a failed fragment compile names its stage", nv40(
        "0:4(20): error: `undeclaredColor' undeclared\ncompile vertex: ok\n"
        "compile fragment: failed\nlink: failed\ngl-error: 0x0502"), "", 0, "nouveau-nv40", "",
     "compile-failed (fragment)", "0:4(20): error: `undeclaredColor' undeclared"),
    ("both stages failing names both", nv40(
        "0:5(31): error: `undeclaredScale' undeclared\n"
        "0:4(20): error: `undeclaredColor' undeclared\ncompile vertex: failed\n"
        "compile fragment: failed\nlink: failed\ngl-error: 0x0502"),
     "r300 FP: Cannot translate a shader. Using a dummy shader instead.", 0, "nouveau-nv40", "",
     "compile-failed (vertex, fragment)", "0:5(31): error: `undeclaredScale' undeclared"),
    ("a failed link shows the linker's error", nv40(
        "Graficka kartica podrzava GLSL\n"
        "error: fragment shader uses too many input components (48 > 32)\ncompile vertex: ok\n"
        "compile fragment: ok\nlink: failed\ngl-error: 0x0502"), "", 0, "nouveau-nv40", "",
     "link-failed", "error: fragment shader uses too many input components (48 > 32)"),
    ("a failure with empty logs says so", nv40(
        "compile vertex: ok\ncompile fragment: ok\nlink: failed\ngl-error: none"), "", 0,
     "nouveau-nv40", "", "link-failed", "(the info logs are empty)"),
    ("a GL error alone is named, the first of several", nv40(
        "compile vertex: ok\ncompile fragment: ok\nlink: ok\ngl-error: 0x0502 0x0501"), "", 1,
     "nouveau-nv40", "", "gl-error", "glGetError: 0x0502 0x0501 (GL_INVALID_OPERATION)"),
    ("a GL error of the draw alone is named as the draw's", nv40(
        "compile vertex: ok\ncompile fragment: ok\nlink: ok\ngl-error: none\ndraw: started\n"
        "draw gl-error: 0x0505\ndraw: done"), "", 1, "nouveau-nv40", "", "gl-error",
     "glGetError after the draw: 0x0505 (GL_OUT_OF_MEMORY)"),
    ("a GL error beside a dummy shader: replaced", nv40(
        "compile vertex: ok\ncompile fragment: ok\nlink: ok\ngl-error: 0x0501"),
     "nvc0_program_translate:659 - shader translation failed: -1", 0, "nouveau-nv40", "",
     "replaced", "nvc0_program_translate:659 - shader translation failed: -1"),
    ("a clean build whose framebuffer could not be made is undrawn, never ok",
     BUILT + "\ndraw: started\ndraw: skipped (the framebuffer is not complete)", "", 0, "r300-r420",
     "", "undrawn", "checked without a draw: skipped (the framebuffer is not complete)"),
    ("a clean build that stops before its draw fails the check", BUILT, "", 0, "r300-r420", "",
     "check-failed", "the run broke off before its draw (exit status 0): nothing on stderr"),
    ("llvmpipe is a failure of the check, never ok, naming both renderers",
     CLEAN.replace("ATI R420", "llvmpipe (LLVM 19.1.7, 256 bits)"), "", 0, "r300-r420", "",
     "check-failed", 'the driver fell back to software rendering: renderer '
     '"llvmpipe (LLVM 19.1.7, 256 bits)", expected "ATI R420"'),
    ("another GPU's renderer fails the check, naming both", CLEAN, "", 0, "r300-rv515", "",
     "check-failed", 'not the renderer of this case: renderer "ATI R420", expected "ATI RV515"'),
    ("a run with no context fails the check, with the driver's last word", "",
     "EE r600_pipe_common.c:1234 r600_common_screen_init - bad chip\nAborting...", 134, "r300-r420",
     "", "check-failed", "no context (exit status 134): Aborting..."),
    ("a run with no context fails the check, with the harness's word",
     "egl: eglInitialize failed (0x3001)", "MESA-LOADER: failed to open radeonsi", 2, "r300-r420",
     "", "check-failed", "no context (exit status 2): egl: eglInitialize failed (0x3001)"),
    ("a run that hangs fails the check", "renderer: Mali450\nGraficka kartica podrzava GLSL",
     "", "timeout", "lima-mali450", "", "check-failed", "timed out; nothing on stderr"),
    ("a known limit that runs out of time is shown as such", "", "", "timeout", "lima-mali450",
     "hangs in poll after the last swap", "known-limit", "hangs in poll after the last swap"),
    ("a known limit that runs through gets its verdict", CLEAN, "", 0, "r300-r420",
     "hangs in poll after the last swap", "ok", "-"),
    ("a harness that stops before its report fails the check",
     "renderer: NV40\nNema podrske za GLSL", "", 1, "nouveau-nv40", "", "check-failed",
     "the run broke off (exit status 1): nothing on stderr"),
    ("a run that crashes after the link fails the check",
     nv40("compile vertex: ok\ncompile fragment: ok\nlink: ok"), "Segmentation fault", 139,
     "nouveau-nv40", "", "check-failed", "the run broke off (exit status 139): Segmentation fault"),
]


class Verdicts(unittest.TestCase):
    def test_each_report(self):
        for name, out, err, status, case_name, limit, verdict, line in CASES:
            with self.subTest(name):
                got = verdicts.verdict(out, err, status, case(case_name, limit), RULES)
                reported = next((l[10:] for l in out.splitlines()
                                 if l.startswith("renderer: ")), "-")
                self.assertEqual((got.verdict, got.renderer, got.line),
                                 (verdict, reported, line))

    def test_a_draw_that_breaks_off_is_checked_again_without_one(self):
        died = BUILT + "\ndraw: started"
        # A stand-in that dies in the draw, or hangs there, after a whole build.
        for status in (139, "timeout"):
            with self.subTest(status=status):
                self.assertTrue(verdicts.draw_broke_off(died, status))
        # A build that broke off, a draw that ended, one left out: no second run.
        for out, status in ((nv40("compile vertex: ok"), 139), (CLEAN, 0), (CLEAN, 1),
                            (BUILT + "\ndraw: skipped (not asked for)", 0)):
            with self.subTest(out=out.splitlines()[-1], status=status):
                self.assertFalse(verdicts.draw_broke_off(out, status))
        again = verdicts.verdict(BUILT + "\ndraw: skipped (not asked for)", "", 0, case(),
                                 RULES, "the draw broke off (exit status 139)")
        self.assertEqual((again.verdict, again.line),
                         ("undrawn", "checked without a draw: the draw broke off "
                          "(exit status 139)"))
        # What the build alone shows still wins over the missing draw.
        warned = verdicts.verdict(BUILT, DERIVATIVES, 0, case(), RULES, "no draw")
        self.assertEqual(warned.verdict, "warning")

    def test_exit_status_of_the_verdicts(self):
        def of(*names):
            return verdicts.exit_status([verdicts.Verdict(n, "-", "-") for n in names])
        self.assertEqual(of("ok", "undrawn", "warning", "known-limit"), 0)
        for failing in ("replaced", "gl-error", "link-failed", "compile-failed (vertex)"):
            with self.subTest(failing):
                self.assertEqual(of("ok", failing, "warning"), 1)
        self.assertEqual(of("compile-failed (fragment)", "check-failed"), 3)
        self.assertEqual(of(), 3)

    def test_each_driver_of_a_rule_that_names_several_has_a_report_that_it_decides(self):
        # A rule that held for its first driver alone would pass every report of that driver:
        # each of the others it names needs its own.
        several = [rule for rule in RULES if len(rule.drivers()) > 1]
        self.assertTrue(several)
        for rule in several:
            for driver in rule.drivers():
                with self.subTest(rule=rule.pattern.pattern, driver=driver):
                    decided = [name for name, _, err, _, case_name, *_ in CASES
                               if case(case_name).driver == driver and
                               any(rule.pattern.search(line) for line in err.splitlines())]
                    self.assertTrue(decided, f"no report of {driver} that the rule matches")

    def test_every_rule_is_a_valid_pattern_of_a_known_kind_and_driver(self):
        self.assertGreater(len(RULES), 20)
        # A driver's name misspelt would leave its rule applying nowhere: each is one of the
        # driver table's.
        known = set(drivers.DRIVERS) | set(verdicts.EVERY_DRIVER)
        for rule in RULES:
            with self.subTest(rule.pattern.pattern):
                self.assertIn(rule.kind, ("replaced", "warning", "ignore"))
                self.assertLessEqual(set(rule.drivers()), known)


if __name__ == "__main__":
    unittest.main()
