#!/usr/bin/env python3
"""The GPU layer's reading of each driver's disassembly (tools/gpu/gpucode.py), on what the
GPU benchmark's tool printed on real drivers under drm-shim (tests/gpu/gpu-code/, CASE.out
its stdout and CASE.err its stderr, the drivers' intermediate forms cut short): the variant
in use of each stage, the one the statistics reader counts, and no other shader; and the
sections and rows that show-gpu-code.sh prints."""

import os
import stat
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True

import gpucases  # noqa: E402
import gpucode  # noqa: E402
import shaderstats  # noqa: E402

FIXTURES = Path(__file__).resolve().parent / "gpu-code"


def capture(name):
    out = (FIXTURES / f"{name}.out").read_text(encoding="utf-8")
    err_file = FIXTURES / f"{name}.err"
    return out, err_file.read_text(encoding="utf-8") if err_file.exists() else ""


def case(name, driver, arch="amd64"):
    return gpucases.Case(name, arch, driver, "no-such-shim.so", [], "X", 60, "")


# fixture, driver, stage, the header that opens the code, text in the code, text that
# belongs to another shader (the clear's, another width, an earlier variant, the NIR)
READS = [
    ("iris-tgl", "iris", "fs", "SIMD8 shader: 19 instructions.", "RT write SIMD8", "SIMD16"),
    ("iris-tgl", "iris", "vs", "SIMD8 shader: 42 instructions.", "urb MsgDesc", "impl main"),
    ("crocus-g4x", "crocus", "vs", "VS vec4 shader: 26 instructions.", "START B0 (322",
     "START B0 (62"),
    ("crocus-g4x", "crocus", "fs", "SIMD16 shader: 28 instructions.", "START B0 (300",
     "START B0 (66"),
    ("radeonsi-navi21", "radeonsi", "fs", "Shader Stats: SGPRS: 16 VGPRS: 8", "v_cmp_",
     "buffer_store"),
    ("radeonsi-navi21", "radeonsi", "vs", "Shader Stats: SGPRS: 40 VGPRS: 16", "exp pos0",
     "buffer_store"),
    ("radeonsi-pitcairn", "radeonsi", "fs", "Shader Stats: SGPRS: 16 VGPRS: 16",
     "v_interp_p1_f32", "SW (CS)"),
    ("r600-cayman", "r600", "fs", "bytecode 50 dw -- 2 gprs", "INTERP_X", "shader_7_fill_data"),
    ("r600-cayman", "r600", "vs", "bytecode 84 dw -- 4 gprs", "CF_END", "INTERP_X"),
    ("r300-rv515", "r300", "fs", "R500 Fragment Program:", "CMP dest:0", "MAX dest:0"),
    ("r300-rv515", "r300", "vs", "Final vertex program code:", "VE_MULTIPLY", "Flow Control"),
    ("r300-r420", "r300", "fs", "Hardware program", "alu_end: 3", "alu_end: 0"),
    ("v3d-4.2", "v3d", "fs", "MESA_SHADER_FRAGMENT prog 1/1 QPU:", "vfpack tlb", "ldvpm"),
    ("v3d-4.2", "v3d", "vs", "MESA_SHADER_VERTEX prog 0/1 QPU:", "ldvpmv_in", "VIR"),
    ("vc4", "vc4", "vs", "MESA_SHADER_VERTEX prog 0/3 QPU:", "vpm", "sig_unlock_score"),
    ("vc4", "vc4", "fs", "MESA_SHADER_FRAGMENT prog 1/2 QPU:", "sig_unlock_score", "vpm"),
    ("freedreno-a630", "freedreno", "fs", "Native code for unnamed FRAG shader GLSL3",
     "bary.f", "TTN"),
    ("freedreno-a630", "freedreno", "vs", "Native code for unnamed VERT shader GLSL3",
     "; VERT prog", "; BVERT"),
    ("panfrost-t860", "panfrost", "fs", "MESA_SHADER_FRAGMENT shader: 15 inst", "writeout",
     "block0"),
    ("panfrost-t860", "panfrost", "vs", "MESA_SHADER_VERTEX shader: 33 inst", "ST_VARY",
     "block0"),
    ("panfrost-g52", "panfrost", "fs", "MESA_SHADER_FRAGMENT shader: 19 inst", "clause_0:",
     "slot 0 reads"),
    ("panfrost-g52", "panfrost", "vs", "MESA_SHADER_POSITION shader: 28 inst",
     "MESA_SHADER_VARYING shader: 22 inst", "block0"),
    ("panfrost-g610", "panfrost", "fs", "MESA_SHADER_FRAGMENT shader: 31 inst", "BLEND.slot1",
     ".flow"),
    # llvmpipe's fragment shader, not the triangle setup's code nor a texture sampler's.
    ("llvmpipe", "llvmpipe", "fs", "fs_variant_partial:", "vcmpgtps",
     "vsubps\t%xmm2, %xmm0, %xmm0"),
    ("llvmpipe", "llvmpipe", "vs", "draw_llvm_vs_variant:", "vsqrtps",
     "vmovups\t160(%rsp), %zmm0"),
]


class Readers(unittest.TestCase):
    def test_each_driver_gives_the_variant_in_use_of_each_stage(self):
        for fixture, driver, stage, header, inside, other in READS:
            with self.subTest(fixture=fixture, stage=stage):
                out, err = capture(fixture)
                listing = gpucode.reader(driver)(err, out).get(stage)
                self.assertIsNotNone(listing, "no code read")
                self.assertIn(header, listing.header)
                code = "\n".join(listing.lines)
                self.assertIn(inside, code)
                self.assertNotIn(other, code)
                for message in ("DRM_SHIM", "Unknown", "r300: ", "message\t"):
                    self.assertNotIn(message, code, "a line after the code")
                self.assertTrue(listing.lines[-1].strip(), "the code ends in a blank line")

    def test_intel_shows_the_width_whose_instructions_the_benchmark_counts(self):
        for fixture in ("iris-tgl", "crocus-g4x"):
            out, err = capture(fixture)
            counts = shaderstats.shader_stats(out.splitlines())
            code = gpucode.reader("iris")(err, out)
            for stage in ("vs", "fs"):
                with self.subTest(fixture=fixture, stage=stage):
                    self.assertIn(f" shader: {counts[stage][0]} instructions.",
                                  code[stage].header)

    def test_qpu_and_ir3_code_is_one_line_per_instruction_they_count(self):
        # v3d's and vc4's last vertex shaders are the frame's, not the build's nor the
        # binning or coordinate shaders; ir3's code ends in its own counts.
        for fixture, driver in (("v3d-4.2", "v3d"), ("vc4", "vc4")):
            out, err = capture(fixture)
            counts = shaderstats.shader_stats(out.splitlines())
            code = gpucode.reader(driver)(err, out)
            for stage in ("vs", "fs"):
                with self.subTest(fixture=fixture, stage=stage):
                    self.assertEqual(len(code[stage].lines), counts[stage][0])
        out, err = capture("freedreno-a630")
        code = gpucode.reader("freedreno")(err, out)
        self.assertIn("; FRAG prog 6/1: 20 instr, 5 nops, 15 non-nops, 1 mov, 0 cov, 40 dwords",
                      code["fs"].lines)
        self.assertEqual(shaderstats.shader_stats(out.splitlines())["fs"][0], 20)

    def test_llvmpipes_code_is_one_line_per_instruction_from_its_first_to_its_return(self):
        out, err = capture("llvmpipe")
        code = gpucode.reader("llvmpipe")(err, out)
        for stage in ("vs", "fs"):
            with self.subTest(stage=stage):
                lines = code[stage].lines
                self.assertRegex(lines[0], r"^ +0:\tendbr64$")
                self.assertRegex(lines[-1], r"\tretq$")
                offsets = [int(line.split(":")[0], 16) for line in lines]
                self.assertEqual(offsets, sorted(set(offsets)))

    def test_r300s_fragment_code_is_each_instruction_of_the_program(self):
        # RV515 (R500): blocks numbered 0 to 3, one per instruction the driver counts.
        out, err = capture("r300-rv515")
        listing = gpucode.reader("r300")(err, out)["fs"]
        numbered = [line.split("\t")[0] for line in listing.lines if line[:1].isdigit()]
        self.assertEqual(numbered, ["0", "1", "2", "3"])
        self.assertEqual(shaderstats.shader_stats(out.splitlines())["fs"][0], 4)

    def test_a_driver_that_printed_nothing_gives_no_code(self):
        for name, reader in gpucode.READERS.items():
            with self.subTest(reader=name):
                self.assertEqual(reader("DRM_SHIM: unhandled\n", "renderer\tX\n"), {})


# A stand-in for the GPU benchmark's tool, as the Intel driver would print: its first
# HANGS runs hang in the frames, after the build's shaders.
STAND_IN = """#!/bin/sh
runs=$(cat "$0.runs" 2>/dev/null || echo 0)
echo $((runs + 1)) > "$0.runs"
printf 'renderer\\tStand-in GPU\\nmessage\\tbuild\\tFS SIMD8 shader: 3 inst, 0 loops\\n'
printf 'Native code for unnamed fragment shader GLSL3\\nSIMD8 shader: 3 instructions.\\n' >&2
printf 'mov(8) g1 g2\\nadd(8) g1 g2 g3\\nsendc(8) null g1 EOT\\n\\n' >&2
[ "$runs" -ge HANGS ] || exec sleep 60
"""


class Hangs(unittest.TestCase):
    """A run that outlives its case's timeout is run once more; when that one hangs too,
    the code compiled before the hang is shown, and said to be that."""

    def shown(self, hangs):
        with tempfile.TemporaryDirectory() as work:
            tool = Path(work) / "tool"
            tool.write_text(STAND_IN.replace("HANGS", str(hangs)))
            tool.chmod(tool.stat().st_mode | stat.S_IEXEC)
            shim = Path(work) / "shim.so"
            shim.write_text("")
            # A timeout that a hang reaches and a stand-in that ends does not, on a busy
            # machine too.
            stand_in = gpucases.Case("iris-x", "amd64", "iris", gpucases.INTEL_SHIM, [],
                                     "Stand-in GPU", 3, "")
            os.environ["LUMADEL_INTEL_SHIM"] = str(shim)
            try:
                return gpucode.show(stand_in, str(tool), work), \
                    int((Path(work) / "tool.runs").read_text())
            finally:
                del os.environ["LUMADEL_INTEL_SHIM"]

    def test_a_run_that_hangs_once_is_run_again(self):
        shown, runs = self.shown(1)
        self.assertEqual(runs, 2)
        self.assertEqual((shown.problem, shown.note), ("", ""))
        self.assertEqual(shown.counts["fs"], (3, "-"))

    def test_a_run_that_hangs_twice_shows_what_came_before_and_says_so(self):
        shown, runs = self.shown(2)
        self.assertEqual(runs, 2)
        self.assertEqual(shown.problem, "")
        lines = gpucode.section(shown, "fs")
        self.assertEqual(lines[1], "   (its frames did not end within 3 s, twice: the code is "
                                   "what the driver compiled before the draw that hung)")
        self.assertEqual(lines[2:], ["SIMD8 shader: 3 instructions.", "mov(8) g1 g2",
                                     "add(8) g1 g2 g3", "sendc(8) null g1 EOT"])

    def test_a_run_that_never_hangs_runs_once(self):
        shown, runs = self.shown(0)
        self.assertEqual(runs, 1)
        self.assertEqual(shown.note, "")


# A stand-in for the GPU benchmark's tool on llvmpipe: the renderer it is given, then what
# llvmpipe printed.
SOFTWARE_STAND_IN = """#!/bin/sh
printf 'renderer\\t%s\\n' "$RENDERER"
cat "FIXTURES/llvmpipe.err" >&2
"""


class WithoutShim(unittest.TestCase):
    """The case of the learner's own renderer, which takes no shim: its run, the counts
    read from its code, and the renderer check that tells it from a fallback."""

    def shown(self, renderer):
        with tempfile.TemporaryDirectory() as work:
            tool = Path(work) / "tool"
            tool.write_text(SOFTWARE_STAND_IN.replace("FIXTURES", str(FIXTURES)))
            tool.chmod(tool.stat().st_mode | stat.S_IEXEC)
            case = gpucases.find("llvmpipe")
            case.variables = case.variables + [("RENDERER", renderer)]
            return gpucode.show(case, str(tool), work)

    def test_its_counts_are_the_instructions_of_its_code(self):
        shown = self.shown("llvmpipe (LLVM 19.1.7, 256 bits)")
        self.assertEqual(shown.problem, "")
        out, err = capture("llvmpipe")
        code = gpucode.reader("llvmpipe")(err, out)
        for stage, name in gpucode.STAGES.items():
            with self.subTest(stage=stage):
                self.assertEqual(shown.code[stage].lines, code[stage].lines)
                count = len(code[stage].lines)
                self.assertEqual(gpucode.section(shown, stage)[0],
                                 f"== llvmpipe, {name} stage: {count} instructions, "
                                 "no register count [llvmpipe (LLVM 19.1.7, 256 bits)]")

    def test_another_renderer_shows_nothing(self):
        for renderer in ("softpipe", "zink Vulkan 1.4(llvmpipe (LLVM 19.1.7, 256 bits))",
                         "AMD Radeon RX 6800 (radeonsi, navi21, LLVM 19.1.7)"):
            with self.subTest(renderer):
                shown = self.shown(renderer)
                self.assertIn(f'renderer "{renderer}"', shown.problem)
                self.assertEqual((shown.code, shown.counts), ({}, {}))


class Sections(unittest.TestCase):
    def shown(self, fixture, driver):
        out, err = capture(fixture)
        return gpucode.Shown(case(fixture, driver), "", "Renderer",
                             shaderstats.shader_stats(out.splitlines()),
                             gpucode.reader(driver)(err, out) if gpucode.reader(driver)
                             else {})

    def test_a_section_gives_the_counts_then_the_code(self):
        lines = gpucode.section(self.shown("iris-tgl", "iris"), "fs")
        self.assertEqual(lines[0], "== iris-tgl, fragment stage: 19 instructions, "
                                   "no register count [Renderer]")
        self.assertTrue(lines[1].startswith("SIMD8 shader: 19 instructions."))
        self.assertIn("   END B0", lines)

    def test_a_driver_without_disassembly_says_so_and_gives_its_counts(self):
        lines = gpucode.section(self.shown("nouveau-gk110", "nouveau"), "fs")
        self.assertEqual(lines[0], "== nouveau-gk110, fragment stage: 29 instructions, "
                                   "registers 8 [Renderer]")
        self.assertIn("no code: nouveau prints its code only in a debug build", lines[1])
        self.assertEqual(len(lines), 2)

    def test_a_driver_with_neither_code_nor_counts_says_so(self):
        # nouveau's NV40 (nv30) reports no statistics of its shaders.
        shown = gpucode.Shown(case("nouveau-nv40", "nouveau"), "", "NV40")
        lines = gpucode.section(shown, "vs")
        self.assertEqual(lines[0], "== nouveau-nv40, vertex stage: no count [NV40]")
        self.assertTrue(lines[1].endswith("debug build of Mesa (NV50_PROG_DEBUG)"), lines[1])

    def test_a_case_that_did_not_run_says_why(self):
        lines = gpucode.section(gpucode.Shown(case("x", "iris"), "no shim /a/b.so"), "vs")
        self.assertEqual(lines, ["== x, vertex stage", "   not shown: no shim /a/b.so"])
        shown = gpucode.show(case("x", "iris"), "/bin/true", "/")
        self.assertIn("no shim", shown.problem)

    def test_the_list_says_which_drivers_show_their_code(self):
        rows = gpucode.listing_rows([case("iris-tgl", "iris"), case("nouveau-g84", "nouveau"),
                                     case("new-gpu", "newdriver"),
                                     case("llvmpipe", "llvmpipe")])
        self.assertEqual(rows[0], "iris-tgl     iris       shows its code")
        self.assertEqual(rows[3], "llvmpipe     llvmpipe   shows its code")
        self.assertIn("no code: nouveau prints its code only in a debug build", rows[1])
        self.assertIn("no code: no reader of newdriver's disassembly; shows its counts", rows[2])

    def test_a_comparison_gives_both_counts_and_the_change(self):
        before = gpucode.Shown(case("a", "iris"), counts={"vs": (42, "-"), "fs": (19, "-")})
        after = gpucode.Shown(case("a", "iris"), counts={"vs": (42, "-"), "fs": (25, "-")})
        regs = gpucode.Shown(case("bb", "nouveau"), counts={"vs": (38, "6"), "fs": (32, "8")})
        more = gpucode.Shown(case("bb", "nouveau"), counts={"vs": (38, "6"), "fs": (30, "10")})
        broken = gpucode.Shown(case("c", "r300"), "the run ended with status 1")
        self.assertEqual(gpucode.compare_rows([(before, after), (regs, more),
                                               (broken, broken)]),
                         ["a   VS 42 -> 42 (+0); FS 19 -> 25 (+6)",
                          "bb  VS 38 -> 38 (+0); FS 32 -> 30 (-2), registers 8 -> 10",
                          "c   not compared: the run ended with status 1"])


if __name__ == "__main__":
    unittest.main()
