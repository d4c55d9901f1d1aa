"""The GPU case table and what running on a case means: the table's rows as the module reads
them, and the rows it refuses; the environment of a run; and the renderer check, which must
fail, naming both renderers, whenever a run did not reach the case's GPU: a software
fallback (what EGL gives when the shim cannot load), another GPU, or a case whose renderer
text cannot match. LUMADEL_SHADER_CHECK, where set, names the shader check's harness, which
is then run on cases whose shim cannot load."""

import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # no cache beside the sources

import gpucases  # noqa: E402

ROW = "r600-rv770\tamd64\tr600\tlibradeon_noop_drm_shim.so\t{variables}\t{renderer}\t{timeout}\t-"
GOOD = {"variables": "RADEON_GPU_ID=RV770 MESA_LOADER_DRIVER_OVERRIDE=r600",
        "renderer": "AMD RV770 (DRM 2.", "timeout": "60"}


# A case of the software renderer, with RENDERER text of its own ({}).
SOFTWARE = "sw\tamd64\tllvmpipe\t-\tGALLIUM_DRIVER=llvmpipe\t{}\t60\t-"


def row(**fields):
    return ROW.format(**{**GOOD, **fields})


def machine_arch():
    return subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          check=True).stdout.strip()


class Table(unittest.TestCase):
    def test_the_suites_table(self):
        cases = gpucases.load()
        names = [c.name for c in cases]
        self.assertEqual(len(names), len(set(names)))
        self.assertEqual({c.arch for c in cases}, {"amd64", "arm64"})
        lima = gpucases.find("lima-mali450")
        self.assertEqual((lima.arch, lima.driver, lima.renderer, lima.timeout, lima.variables),
                         ("arm64", "lima", "Mali450", 30, []))
        self.assertTrue(lima.limit.startswith("replays every recorded frame"))
        r600 = gpucases.find("r600-rv770")
        self.assertEqual(r600.variables, [("RADEON_GPU_ID", "RV770"),
                                          ("MESA_LOADER_DRIVER_OVERRIDE", "r600")])
        self.assertEqual(r600.limit, "")
        # The renderer of the learner's own screen takes no shim: its variables choose it.
        llvmpipe = gpucases.find("llvmpipe")
        self.assertEqual((llvmpipe.shim, llvmpipe.shim_path(), llvmpipe.missing_shim()),
                         ("", None, None))
        self.assertIn(("GALLIUM_DRIVER", "llvmpipe"), llvmpipe.variables)

    def test_rows_it_refuses(self):
        refused = {
            "a field missing": row().rsplit("\t", 1)[0],
            "an empty renderer, which every renderer holds": row(renderer="-"),
            "a blank renderer": row(renderer=" "),
            "a software renderer": row(renderer="llvmpipe"),
            "a software renderer in other letters": row(renderer="Zink Vulkan"),
            "no timeout": row(timeout="-"),
            "a timeout of no seconds": row(timeout="0"),
            "a variable with no value": row(variables="RADEON_GPU_ID"),
            "an unknown architecture": row().replace("amd64", "mips"),
            "a driver that the driver table lacks": row().replace("\tr600\t", "\tr700\t"),
            "a name taken twice": row() + "\n" + row(),
            "a GPU's driver without a shim": row().replace("libradeon_noop_drm_shim.so", "-"),
            "a software driver named by another's renderer": SOFTWARE.format("softpipe"),
            "a software driver under zink": SOFTWARE.format("zink Vulkan 1.4(llvmpipe"),
        }
        for name, text in refused.items():
            with self.subTest(name):
                with self.assertRaises(gpucases.TableError):
                    gpucases.parse_table("# a comment\n" + text)
        self.assertEqual(len(gpucases.parse_table("# a comment\n\n" + row())), 1)
        self.assertEqual(gpucases.parse_table(SOFTWARE.format("llvmpipe (LLVM"))[0].shim, "")


class Environment(unittest.TestCase):
    base = {"PATH": "/usr/bin", "LIBGL_ALWAYS_SOFTWARE": "1", "GALLIUM_DRIVER": "llvmpipe",
            "MESA_LOADER_DRIVER_OVERRIDE": "swrast", "DISPLAY": ":0",
            "WAYLAND_DISPLAY": "wayland-0",
            "LUMADEL_INTEL_SHIM": "/built/libintel_noop_drm_shim.so"}

    def test_a_run_reaches_only_the_cases_driver(self):
        case = gpucases.parse_table(row())[0]
        env = case.environment(self.base)
        for cleared in ("LIBGL_ALWAYS_SOFTWARE", "GALLIUM_DRIVER", "DISPLAY", "WAYLAND_DISPLAY"):
            self.assertNotIn(cleared, env)
        self.assertEqual(env["PATH"], "/usr/bin")
        self.assertEqual(env["LD_PRELOAD"],
                         "/usr/lib/x86_64-linux-gnu/libradeon_noop_drm_shim.so")
        self.assertEqual(env["MESA_SHADER_CACHE_DISABLE"], "true")
        # The case's own override survives the clearing.
        self.assertEqual((env["RADEON_GPU_ID"], env["MESA_LOADER_DRIVER_OVERRIDE"]),
                         ("RV770", "r600"))
        self.assertEqual(self.base["GALLIUM_DRIVER"], "llvmpipe")  # left as it was

    def test_a_case_without_a_shim_preloads_nothing(self):
        case = gpucases.find("llvmpipe")
        for force in (False, True):
            with self.subTest(force_driver=force):
                env = case.environment({**self.base, "LD_PRELOAD": "/x/libother.so"}, force)
                self.assertNotIn("LD_PRELOAD", env)
                # What chooses llvmpipe comes from the case, not from the caller.
                self.assertEqual((env["LIBGL_ALWAYS_SOFTWARE"], env["GALLIUM_DRIVER"]),
                                 ("true", "llvmpipe"))
                self.assertNotIn("DISPLAY", env)
        self.assertEqual(case.environment({"GALLIUM_DRIVER": "softpipe"})["GALLIUM_DRIVER"],
                         "llvmpipe")

    def test_forcing_the_driver(self):
        r300 = gpucases.find("r300-rv515")
        self.assertNotIn("MESA_LOADER_DRIVER_OVERRIDE", r300.environment(self.base))
        self.assertEqual(r300.environment(self.base, force_driver=True)
                         ["MESA_LOADER_DRIVER_OVERRIDE"], "r300")

    def test_where_each_shim_lies(self):
        self.assertEqual(gpucases.find("iris-tgl").shim_path(self.base),
                         Path("/built/libintel_noop_drm_shim.so"))
        self.assertEqual(gpucases.find("iris-tgl").shim_path({}),
                         Path("/usr/lib/x86_64-linux-gnu/libintel_noop_drm_shim.so"))
        self.assertEqual(gpucases.find("vc4").shim_path(self.base),
                         Path("/usr/lib/aarch64-linux-gnu/libvc4_noop_drm_shim.so"))


class Renderer(unittest.TestCase):
    def test_only_the_cases_gpu_passes(self):
        case = gpucases.find("radeonsi-navi31")
        navi31 = "AMD Radeon RX 7900 XTX (radeonsi, navi31, LLVM 19.1.7, DRM 3.49, 6.12)"
        self.assertIsNone(gpucases.renderer_problem(case, navi31))
        failing = {
            "llvmpipe": "llvmpipe (LLVM 19.1.7, 256 bits)",
            "softpipe": "softpipe",
            "swrast": "Mesa swrast",
            "zink": "zink Vulkan 1.3(llvmpipe (LLVM 19.1.7, 256 bits) (MESA_LLVMPIPE))",
            "lavapipe": "zink (Lavapipe)",
            "another GPU": "AMD Radeon RX 6800 (radeonsi, navi21, LLVM 19.1.7)",
            "a software name inside the GPU's": navi31.replace("LLVM", "llvmpipe"),
        }
        for name, renderer in failing.items():
            with self.subTest(name):
                problem = gpucases.renderer_problem(case, renderer)
                self.assertIsNotNone(problem)
                self.assertIn(f'"{renderer}"', problem)
                self.assertIn(f'"{case.renderer}"', problem)
        self.assertIn('"AMD Radeon RX 7900 XTX (radeonsi, navi31,"',
                      gpucases.renderer_problem(case, ""))

    def test_the_software_renderers_own_case_tells_it_from_a_fallback(self):
        case = gpucases.find("llvmpipe")
        self.assertIsNone(gpucases.renderer_problem(case, "llvmpipe (LLVM 19.1.7, 256 bits)"))
        failing = {
            "softpipe, where llvmpipe was not built": "softpipe",
            "zink on lavapipe, which names llvmpipe": "zink Vulkan 1.4(llvmpipe (LLVM 19.1.7,"
                                                      " 256 bits) (MESA_LLVMPIPE))",
            "swrast": "Mesa swrast",
            "a GPU": "AMD Radeon RX 6800 (radeonsi, navi21, LLVM 19.1.7)",
            "no renderer": "",
        }
        for name, renderer in failing.items():
            with self.subTest(name):
                problem = gpucases.renderer_problem(case, renderer)
                self.assertIsNotNone(problem)
                self.assertIn(f'"{case.renderer}"', problem)

    def test_every_software_renderer_fails_every_case(self):
        # Mesa's software renderers, each alone beside the case's own text, but for the one
        # that the case is.
        for case in gpucases.load():
            for software in ("llvmpipe", "softpipe", "swrast", "zink", "Lavapipe"):
                if software.lower() in case.renderer.lower():
                    continue
                with self.subTest(case=case.name, software=software):
                    self.assertIsNotNone(gpucases.renderer_problem(
                        case, f"{case.renderer} {software}"))

    @unittest.skipUnless(os.environ.get("LUMADEL_SHADER_CHECK"), "needs LUMADEL_SHADER_CHECK")
    def test_a_shim_that_cannot_load_fails_naming_both_renderers(self):
        arch = machine_arch()
        if arch not in gpucases.MULTIARCH:
            self.skipTest(f"no GPU cases for {arch}")
        data = Path(__file__).resolve().parents[2] / "data"
        shims = {"a wrong path": "libnowhere_noop_drm_shim.so",
                 "a library that is not a shim": "libc.so.6"}
        for name, shim in shims.items():
            with self.subTest(name):
                case = gpucases.Case("r300-rv515", arch, "r300", shim,
                                     [("RADEON_GPU_ID", "RV515")], "ATI RV515", 60)
                run = gpucases.run(case, [os.environ["LUMADEL_SHADER_CHECK"]], cwd=data)
                renderer = next(line[10:] for line in run.out.splitlines()
                                if line.startswith("renderer: "))
                problem = gpucases.renderer_problem(case, renderer)
                self.assertIsNotNone(problem, renderer)
                self.assertIn(f'renderer "{renderer}"', problem)
                self.assertIn('expected "ATI RV515"', problem)


class CommandLine(unittest.TestCase):
    """What the GPU driver suite and the scripts read of tools/gpu/gpu.py: exit statuses."""
    tool = [sys.executable, str(Path(__file__).resolve().parents[2] / "tools" / "gpu" / "gpu.py")]

    def gpu(self, *arguments):
        return subprocess.run(self.tool + list(arguments), capture_output=True, text=True)

    def test_the_renderer_check(self):
        ok = self.gpu("renderer", "r300-rv515", "ATI RV515")
        self.assertEqual((ok.returncode, ok.stderr), (0, ""))
        for renderer in ("llvmpipe (LLVM 19.1.7, 256 bits)", "ATI R420"):
            with self.subTest(renderer):
                refused = self.gpu("renderer", "r300-rv515", renderer)
                self.assertEqual(refused.returncode, 1)
                self.assertIn(f'"{renderer}"', refused.stderr)
                self.assertIn('"ATI RV515"', refused.stderr)

    def test_a_run_stopped_at_its_timeout(self):
        with tempfile.NamedTemporaryFile("w", suffix=".tsv") as table:
            # The runs that must hang get a second; the one that must end, a limit that only
            # a hang reaches.
            table.write(row(timeout="1").replace("\t-", "\thangs in poll") + "\n" +
                        row(timeout="1").replace("r600-rv770", "r600-plain") + "\n" +
                        row(timeout="300").replace("r600-rv770", "r600-ends") + "\n")
            table.flush()
            known = self.gpu("run", "r600-rv770", "--table", table.name, "--", "sleep", "30")
            self.assertEqual(known.returncode, 77)
            self.assertIn("known limit of r600-rv770: hangs in poll", known.stderr)
            plain = self.gpu("run", "r600-plain", "--table", table.name, "--", "sleep", "30")
            self.assertEqual(plain.returncode, 124)
            done = self.gpu("run", "r600-ends", "--table", table.name, "--", "sh", "-c",
                            'echo "$RADEON_GPU_ID"; exit 3')
            self.assertEqual((done.returncode, done.stdout), (3, "RV770\n"))

    def test_the_cases_for_cmake(self):
        # A table of its own, the architectures mixed: each one's cases in the table's
        # order, whatever the GPU table holds or how it is sorted.
        rows = [row(timeout="60").replace("r600-rv770", "b-amd64"),
                row(timeout="120").replace("r600-rv770", "a-arm64").replace("amd64", "arm64"),
                row(timeout="30").replace("r600-rv770", "c-amd64")]
        listed = {"amd64": "b-amd64;60;c-amd64;30", "arm64": "a-arm64;120"}
        with tempfile.NamedTemporaryFile("w", suffix=".tsv") as table:
            table.write("# a comment\n" + "\n".join(rows) + "\n")
            table.flush()
            for arch, expected in listed.items():
                with self.subTest(arch):
                    cases = self.gpu("cases", "--arch", arch, "--cmake", "--table", table.name)
                    self.assertEqual((cases.returncode, cases.stdout.strip()), (0, expected))
            every = self.gpu("cases", "--table", table.name).stdout.split()
            self.assertEqual(every, ["b-amd64", "a-arm64", "c-amd64"])
        # The GPU table's own: a name and a whole number of seconds for each of its cases.
        for arch in gpucases.MULTIARCH:
            listed = self.gpu("cases", "--arch", arch, "--cmake").stdout.strip().split(";")
            self.assertEqual(listed, [x for c in gpucases.load() if c.arch == arch
                                      for x in (c.name, str(c.timeout))])

    def test_a_copy_of_the_table_without_one_cases_shim(self):
        cases = gpucases.load()
        for name in (cases[0].name, cases[-1].name, "iris-tgl"):
            with self.subTest(name):
                copy = self.gpu("table", "--no-shim", name)
                self.assertEqual(copy.returncode, 0, copy.stderr)
                read = gpucases.parse_table(copy.stdout)
                self.assertEqual([c.name for c in read], [c.name for c in cases])
                for before, after in zip(cases, read):
                    if before.name == name:
                        self.assertEqual(after.shim, gpucases.NO_SHIM)
                        self.assertFalse(after.shim_path(self.environ()).exists())
                        self.assertEqual(vars(after), {**vars(before), "shim": gpucases.NO_SHIM})
                    else:
                        self.assertEqual(after, before)
        for name in ("no-such-case", "llvmpipe"):
            with self.subTest(refused=name):
                refused = self.gpu("table", "--no-shim", name)
                self.assertEqual((refused.returncode, refused.stdout), (2, ""))
                self.assertIn(name, refused.stderr)

    @staticmethod
    def environ():
        # The Intel shim that a build made, where one did, would name a file that exists.
        return {"LUMADEL_INTEL_SHIM": "/nowhere/libintel_noop_drm_shim.so"}


class Rows(unittest.TestCase):
    def test_a_case_written_out_reads_back_the_same(self):
        cases = gpucases.load() + gpucases.parse_table(
            row(variables="-").rsplit("\t", 1)[0] + "\ta known limit, with spaces\n" +
            row(variables="A= B=2").replace("r600-rv770", "odd"))
        for case in cases:
            with self.subTest(case.name):
                self.assertEqual(gpucases.parse_table(gpucases.format_row(case)), [case])


class Expectations(unittest.TestCase):
    def test_rows_it_refuses(self):
        refused = {
            "a field missing": "data\t*",
            "a field too many": "data\texit\t0\tamd64\tmore",
            "an empty field": "data\t\tok",
            "an unknown architecture": "data\texit\t0\tmips",
        }
        for name, text in refused.items():
            with self.subTest(name):
                with self.assertRaises(gpucases.TableError):
                    gpucases.parse_expected("# a comment\n" + text)
        self.assertEqual(gpucases.parse_expected("# a comment\n\ndata\texit\t0\tarm64"),
                         [gpucases.Expectation("data", "exit", "0", "arm64")])

    def test_the_shader_checks_expectations(self):
        # Each pair of tests/shader-pairs/ and the shipped one has its exit status and
        # summary; each row names a case of the GPU table or says what it is of.
        root = Path(__file__).resolve().parents[2]
        pairs = ["data"] + sorted(p.name for p in (root / "tests" / "shader-pairs").iterdir()
                                  if p.is_dir())
        names = {c.name for c in gpucases.load()}
        for pair in pairs:
            with self.subTest(pair):
                rows = gpucases.expectations(pair)
                self.assertIn("exit", {e.what for e in rows})
                self.assertIn("summary", {e.what for e in rows})
                for e in rows:
                    self.assertIn(e.what, names | {"*", "exit", "summary", "message"})
                    if e.what == "exit":
                        self.assertIn(e.value, ("0", "1", "3"))
                    elif e.what == "summary":
                        re.compile(e.value)
        every = {e.pair for e in gpucases.parse_expected(gpucases.EXPECTED.read_text())}
        self.assertEqual(every, set(pairs))


if __name__ == "__main__":
    unittest.main()
