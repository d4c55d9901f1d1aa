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

import drivers  # noqa: E402
import gpucases  # noqa: E402
import gpucode  # noqa: E402
import shaderstats  # noqa: E402
import verdicts  # noqa: E402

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


# A stand-in for the shader check's harness, as lumadel-shader-check prints: the renderer,
# each stage's compile and the link as BUILD gives them, and the driver's log LOG.
HARNESS = """#!/bin/sh
printf 'renderer: Stand-in GPU\\nBUILD\\nLOG\\ngl-error: none\\n'
printf 'draw: started\\ndraw gl-error: none\\ndraw: done\\n'
"""
BUILT = "compile vertex: ok\\ncompile fragment: ok\\nlink: ok"


def executable(path, text):
    path.write_text(text)
    path.chmod(path.stat().st_mode | stat.S_IEXEC)
    return str(path)


def show_stand_ins(tool_text, build=BUILT, log="", timeout=10):
    """gpucode.show() on a stand-in Intel case whose harness prints BUILD and LOG and whose
    statistics tool is TOOL_TEXT; (what it shows, how often the tool ran)."""
    with tempfile.TemporaryDirectory() as work:
        tool = executable(Path(work) / "tool", tool_text)
        harness = executable(Path(work) / "harness",
                             HARNESS.replace("BUILD", build).replace("LOG", log))
        shim = Path(work) / "shim.so"
        shim.write_text("")
        # A timeout that a hang reaches and a stand-in that ends does not, on a busy
        # machine too.
        stand_in = gpucases.Case("iris-x", "amd64", "iris", gpucases.INTEL_SHIM, [],
                                 "Stand-in GPU", timeout, "")
        os.environ["LUMADEL_INTEL_SHIM"] = str(shim)
        try:
            shown = gpucode.show(stand_in, tool, work, harness)
            runs = Path(work) / "tool.runs"
            return shown, int(runs.read_text()) if runs.exists() else 0
        finally:
            del os.environ["LUMADEL_INTEL_SHIM"]


class Hangs(unittest.TestCase):
    """A run that outlives its case's timeout is run once more; when that one hangs too,
    the code compiled before the hang is shown, and said to be that."""

    def shown(self, hangs):
        return show_stand_ins(STAND_IN.replace("HANGS", str(hangs)))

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
        self.assertEqual(lines[1], "   (its frames did not end within 10 s, twice: the code is "
                                   "what the driver compiled before the draw that hung)")
        self.assertEqual(lines[2:], ["SIMD8 shader: 3 instructions.", "mov(8) g1 g2",
                                     "add(8) g1 g2 g3", "sendc(8) null g1 EOT"])

    def test_a_run_that_never_hangs_runs_once(self):
        shown, runs = self.shown(0)
        self.assertEqual(runs, 1)
        self.assertEqual(shown.note, "")


class Builds(unittest.TestCase):
    """The shader check's verdict on the case comes first: a pair that did not compile or
    link shows its driver's message and neither code nor counts, since what the driver
    prints then is its stand-in's; a run on another renderer shows nothing."""

    LOG = "0:33(1): error: syntax error, unexpected '}'"
    # build lines, the stages said not built and the start of what each says
    REFUSED = [
        ("compile vertex: failed\\ncompile fragment: ok\\nlink: failed",
         {"vs": "the vertex stage did not compile: 0:33(1): error",
          "fs": "not linked, since the vertex stage did not compile"}),
        ("compile vertex: ok\\ncompile fragment: failed\\nlink: failed",
         {"vs": "not linked, since the fragment stage did not compile",
          "fs": "the fragment stage did not compile: 0:33(1): error"}),
        ("compile vertex: failed\\ncompile fragment: failed\\nlink: failed",
         {"vs": "the vertex stage did not compile: 0:33(1)",
          "fs": "the fragment stage did not compile: 0:33(1)"}),
        ("compile vertex: ok\\ncompile fragment: ok\\nlink: failed",
         {"vs": "the program did not link: 0:33(1)", "fs": "the program did not link: 0:33(1)"}),
    ]

    def test_a_pair_that_did_not_build_shows_the_message_and_no_code_or_count(self):
        for build, said in self.REFUSED:
            with self.subTest(build=build):
                shown, runs = show_stand_ins(STAND_IN.replace("HANGS", "0"), build, self.LOG)
                self.assertEqual(runs, 0, "the stand-in's code was read")
                self.assertTrue(gpucode.failed(shown))
                for stage, start in said.items():
                    lines = gpucode.section(shown, stage)
                    self.assertEqual(lines[0], f"== iris-x, {gpucode.STAGES[stage]} stage: "
                                               "not built [Stand-in GPU]")
                    self.assertTrue(lines[1].startswith(f"   {start}"), lines[1])
                    self.assertEqual(len(lines), 2)
                    self.assertNotRegex("\n".join(lines), r"instructions|SIMD8")

    def test_a_pair_that_built_shows_its_code(self):
        shown, runs = show_stand_ins(STAND_IN.replace("HANGS", "0"))
        self.assertEqual((runs, shown.refused, gpucode.failed(shown)), (1, {}, False))
        self.assertEqual(shown.code["fs"].lines[0], "mov(8) g1 g2")

    def test_a_run_on_another_renderer_shows_nothing(self):
        # The harness's run on the GPU, then the tool's on software: the tool's own
        # renderer is what its code is of.
        for renderer in ("llvmpipe (LLVM 19.1.7, 256 bits)", "Another GPU"):
            with self.subTest(renderer=renderer):
                shown, runs = show_stand_ins(
                    STAND_IN.replace("HANGS", "0").replace("Stand-in GPU", renderer))
                self.assertEqual(runs, 1)
                self.assertIn(renderer, shown.problem)
                self.assertEqual((shown.code, shown.counts), ({}, {}))
                self.assertTrue(gpucode.failed(shown))
                self.assertIn("not shown: ", gpucode.section(shown, "fs")[1])


# reader, lines of its control flow, lines of its code that are not
CONTROL_FLOW = [
    ("intel", ["(+f0.0) if(8)   JIP:  LABEL1   UIP:  LABEL0   { align1 1Q };",
               "else(8)         JIP:  LABEL0   UIP:  LABEL0   { align1 1Q };",
               "endif(16)       JIP:  LABEL2   { align1 1H };", "while(8)  JIP: LABEL3",
               "jmpi(1)  16D  { align1 WE_all 1N };"],
     ["sel.ge(8)  g4<1>F  g2<8,8,1>F  0x3f000000F", "cmp.g.f0.0(8) null<1>F g2<8,8,1>F",
      "sendc(8) null<1>UW g120<0,1,0>F 0x88031400 { align1 1Q EOT };"]),
    ("radeonsi", ["s_cbranch_execz BB0_2  ; BF880000", "s_branch BB0_3"],
     ["v_cmp_gt_f32_e32 vcc, 0.5, v0", "s_and_saveexec_b64 s[0:1], vcc", "exp mrt0 v0, v1"]),
    ("r600", ["0002 00000004 A2000000  JUMP @8 POP:1", "0003 00000008 A3000000  ELSE @6",
              "0005 00000000 83800000  POP @6 POP:1",
              "0001 00000003 A0D00000  ALU_PUSH_BEFORE 4 @6"],
     ["0000 00000003 A0540000  ALU 22 @6",
      " 0020 001FA0FE 200384FD     3 y:     CNDE_INT   R0.y,  PV.x, 0.25",
      "0002 C0000000 95000A88  EXPORT_DONE        PIXEL 0     R0.xyz1      ES:3"]),
    ("r300", ["\t2:FC_INST    0x1a000f00:0x0f 0 JUMP NONE INCR INCR 0 0 20 IGN_UNC"],
     ["2\t0:CMN_INST   0x00000402:FC    ALU WAIT wmask: NONE omask: NONE",
      "\t3 RGB_INST:  0x00db0220:rgb_A_src:0 R/G/B 0 rgb_B_src:0 1/1/1 0 targ: 0"]),
    ("qpu", ["  b.anyap  rf10  ; nop", "bu.allna  -12", "0x02000006f0000000 b.anyna  -12"],
     ["nop                  ; fmul r1, r4, r5 ; ldvary", "vfpack tlb, r0, r1 ; nop",
      "0x3dd03106bbfc0026 nop                           ; mov r4, 0x3e800000 ; ldvary.r0",
      "0x3c003186bb800000 fcmp.pushn -, r0, r1 ; nop"]),
    ("freedreno", ["(jp)br p0.x, #6", "jump #4", "getone #9", "predt p0.x"],
     ["(sy)(ss)bary.f r0.x, 0, r0.x", "mad.f32 r0.x, r0.y, c0.x, r0.z", "end"]),
    ("panfrost", ["BRANCHZ.reconverge r1, #0x0, clause_6", "br.true target:3",
                  "JUMP r0, clause_2"],
     ["FADD.f32 r0, r1, r2", "ST_VARY.v3 r0", "BLEND.slot0 @r0:r1:r2:r3, blend_descriptor"]),
    ("llvmpipe", ["   21f:\tjmp\t30", "   243:\tja\t337", "   789:\tjb\t3", "   2bf:\tje\t-149"],
     ["   54:\tcallq\t*33312(%rdi)", "   ce:\tretq", "    4:\tpushq\t%rbp",
      "  1a0:\tvpcmpltd\t%zmm1, %zmm0, %k1", "  1b0:\tkmovw\t%k1, %eax"]),
]


class ControlFlow(unittest.TestCase):
    def test_each_reader_counts_its_control_flow_and_nothing_else(self):
        names = {known.reader: name for name, known in reversed(drivers.DRIVERS.items())
                 if known.reader}
        for reader, flow, other in CONTROL_FLOW:
            with self.subTest(reader=reader):
                listing = gpucode.Listing("header", flow + other + flow[:1])
                self.assertEqual(gpucode.branches(names[reader], listing), len(flow) + 1)
                self.assertEqual(gpucode.branches(names[reader], gpucode.Listing("h", other)),
                                 0)

    def test_every_reader_has_its_control_flow_and_a_row_of_it(self):
        # The comparison counts branches wherever the code is shown.
        self.assertEqual(set(gpucode.BRANCHES), set(gpucode.READERS))
        self.assertEqual({reader for reader, _, _ in CONTROL_FLOW}, set(gpucode.READERS))

    def test_a_driver_without_a_listing_has_no_branch_count(self):
        self.assertIsNone(gpucode.branches("nouveau", None))
        self.assertIsNone(gpucode.branches("iris", None))

    def test_the_shipped_pairs_bands_are_selects_on_intel(self):
        out, err = capture("iris-tgl")
        self.assertEqual(gpucode.branches("iris", gpucode.reader("iris")(err, out)["fs"]), 0)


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
            # The shader check's harness on the case's own renderer, then the tool on RENDERER.
            harness = executable(Path(work) / "harness", HARNESS.replace(
                "Stand-in GPU", "llvmpipe (LLVM 19.1.7, 256 bits)").replace(
                "BUILD", BUILT).replace("LOG", ""))
            case = gpucases.find("llvmpipe")
            case.variables = case.variables + [("RENDERER", renderer)]
            return gpucode.show(case, str(tool), work, harness)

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
        # nouveau's NV40 (nv30) reports no statistics of its shaders, and NV50_PROG_DEBUG is
        # not its compiler's.
        nv40 = case("nouveau-nv40", "nouveau")
        nv40.variables = [("NOUVEAU_CHIPSET", "40")]
        shown = gpucode.Shown(nv40, "", "NV40")
        lines = gpucode.section(shown, "vs")
        self.assertEqual(lines[0], "== nouveau-nv40, vertex stage: no count [NV40]")
        self.assertEqual(lines[1], "   no code: nouveau's compiler of NV30 and NV40 prints "
                                   "neither code nor counts in Debian's Mesa")

    def test_a_reader_that_found_no_code_says_so_truly(self):
        shown = self.shown("iris-tgl", "iris")
        del shown.code["vs"]
        lines = gpucode.section(shown, "vs")
        self.assertIn("no code: none of iris's output for this stage is in the form its "
                      "reader knows", lines[1])
        self.assertNotIn("printed none", lines[1])

    def test_a_case_that_did_not_run_says_why(self):
        lines = gpucode.section(gpucode.Shown(case("x", "iris"), "no shim /a/b.so"), "vs")
        self.assertEqual(lines, ["== x, vertex stage", "   not shown: no shim /a/b.so"])
        shown = gpucode.show(case("x", "iris"), "/bin/true", "/", "/bin/true")
        self.assertIn("no shim", shown.problem)

    def test_the_list_says_which_drivers_show_their_code(self):
        nv40, g84 = case("nouveau-nv40", "nouveau"), case("nouveau-g84", "nouveau")
        nv40.variables, g84.variables = [("NOUVEAU_CHIPSET", "40")], [("NOUVEAU_CHIPSET", "84")]
        rows = gpucode.listing_rows([case("iris-tgl", "iris"), g84,
                                     case("new-gpu", "newdriver"), nv40,
                                     case("llvmpipe", "llvmpipe")])
        self.assertEqual(rows[0], "iris-tgl      iris       shows its code")
        self.assertEqual(rows[4], "llvmpipe      llvmpipe   shows its code")
        self.assertIn("no code: nouveau prints its code only in a debug build", rows[1])
        self.assertIn("(NV50_PROG_DEBUG); shows its counts", rows[1])
        self.assertIn("no code: no reader of newdriver's disassembly; shows no count", rows[2])
        self.assertIn("NV30 and NV40", rows[3])
        self.assertTrue(rows[3].endswith("; shows no count"), rows[3])
        self.assertNotIn("NV50_PROG_DEBUG", rows[3])

    def test_the_lists_counts_are_what_a_run_gives(self):
        # Each case of the table: "shows its counts" where its driver reports them on that
        # GPU, which the driver suite's runs hold to the fixtures' drivers.
        for found in gpucases.load():
            row = gpucode.listing_rows([found])[0]
            with self.subTest(case=found.name):
                if "no code" in row:
                    self.assertEqual(row.endswith("shows its counts"),
                                     gpucode.reports_counts(found))
        self.assertFalse(gpucode.reports_counts(gpucases.find("nouveau-nv40")))
        self.assertTrue(gpucode.reports_counts(gpucases.find("nouveau-ga102")))

    def test_a_comparison_gives_both_counts_and_the_change(self):
        if_line = "(+f0.0) if(8)   JIP:  LABEL1"
        code = {"vs": gpucode.Listing("h", ["mov(8) g1 g2"]),
                "fs": gpucode.Listing("h", ["mov(8) g1 g2"])}
        branched = {"vs": code["vs"], "fs": gpucode.Listing("h", [if_line, "endif(8) JIP: L2"])}
        before = gpucode.Shown(case("a", "iris"), counts={"vs": (42, "-"), "fs": (19, "-")},
                               code=code)
        after = gpucode.Shown(case("a", "iris"), counts={"vs": (42, "-"), "fs": (25, "-")},
                              code=branched)
        regs = gpucode.Shown(case("bb", "nouveau"), counts={"vs": (38, "6"), "fs": (32, "8")})
        more = gpucode.Shown(case("bb", "nouveau"), counts={"vs": (38, "6"), "fs": (30, "10")})
        broken = gpucode.Shown(case("c", "r300"), "the run ended with status 1")
        unbuilt = gpucode.Shown(case("d", "iris"), refused=gpucode.refused(
            verdicts.Verdict("compile-failed (fragment)", "X", "0:33(1): error: syntax")))
        self.assertEqual(gpucode.compare_rows([(before, after), (regs, more),
                                               (broken, broken),
                                               (gpucode.Shown(case("d", "iris")), unbuilt)]),
                         ["case  stage  instructions   branches     registers",
                          "a     VS     42 -> 42 (+0)  0 -> 0 (+0)  -",
                          "a     FS     19 -> 25 (+6)  0 -> 2 (+2)  -",
                          "bb    VS     38 -> 38 (+0)  -            6 -> 6",
                          "bb    FS     32 -> 30 (-2)  -            8 -> 10",
                          "c     not compared: the run ended with status 1",
                          "d     VS     not compared: in the second pair not linked, since "
                          "the fragment stage did not compile",
                          "d     FS     not compared: in the second pair the fragment stage "
                          "did not compile: 0:33(1): error: syntax"])

    def test_a_comparison_of_named_cases_is_a_diff_of_their_code(self):
        before = gpucode.Shown(case("a", "iris"), "", "R", {"fs": (2, "-")},
                               {"fs": gpucode.Listing("SIMD8 shader: 2", ["mov(8) g1", "END"])})
        after = gpucode.Shown(case("a", "iris"), "", "R", {"fs": (3, "-")},
                              {"fs": gpucode.Listing("SIMD8 shader: 3",
                                                     ["mov(8) g1", "if(8) JIP", "END"])})
        lines = gpucode.diff(before, after, "fs", ("data/", "mine/"))
        self.assertEqual(lines[0], "== a, fragment stage: data/ -> mine/")
        self.assertIn("+if(8) JIP", lines)
        self.assertIn("-SIMD8 shader: 2", lines)
        self.assertIn(" mov(8) g1", lines)
        self.assertNotIn("+mov(8) g1", lines)
        same = gpucode.diff(before, before, "fs", ("data/", "data/"))
        self.assertEqual(same[-1], "   (the same code)")
        # Where one pair did not build, the two sections, not a diff.
        unbuilt = gpucode.Shown(case("a", "iris"), refused=gpucode.refused(
            verdicts.Verdict("link-failed", "R", "error: varying x not written")))
        lines = gpucode.diff(before, unbuilt, "fs", ("data/", "mine/"))
        self.assertIn("   the program did not link: error: varying x not written", lines)
        self.assertFalse(any(line.startswith("+") for line in lines))


if __name__ == "__main__":
    unittest.main()
