"""What the GPU layer knows of each of Mesa's GL drivers that the GPU table's cases run:
what its benchmark figures count, the form of its shader statistics and the variables that
make it report them, what its runs must set so that they end, the variables that make it
print its machine code and the reader of that code, or why it shows none. The statistics
reader (shaderstats.py), the code reader (gpucode.py) and the benchmark (gpubench.py) take
these from here; gpucases.py refuses a case whose driver is not here.

A Python table rather than a file of rows: its cells are sets of variables and sentences,
and the forms and readers it names are checked against the modules that hold them."""

from dataclasses import dataclass, field


@dataclass(frozen=True)
class Driver:
    units: str  # what the benchmark's figures of its shaders count
    stats: str = ""  # the form of its statistics messages (a key of shaderstats.FORMS);
    # none: show-gpu-code.sh counts the lines of its code
    report: dict = field(default_factory=dict)  # variables that make it report them
    settings: dict = field(default_factory=dict)  # variables its runs take to end at all
    code: dict = field(default_factory=dict)  # variables that make it print its code
    reader: str = ""  # the reader of that code (a key of gpucode.READERS)
    no_code: str = ""  # why it shows no code, where it has no reader
    families: tuple = ()  # Family rows: GPUs of the driver whose compiler differs


@dataclass(frozen=True)
class Family:
    """GPUs of a driver whose shaders another compiler of the driver builds, told by a
    variable of the case (cases.tsv) that chooses the GPU."""
    variable: str
    values: tuple  # the values of VARIABLE that name its GPUs
    no_code: str  # why it shows no code
    counts: bool  # whether it reports its shaders' counts


# Under drm-shim the radeon winsys's submission thread now and then never ends a draw (about
# one run in ten of r300's while it printed its code); submitting from the calling thread,
# none hung in 80 runs.
_RADEON = {"RADEON_THREAD": "0"}
_DEBUG_BUILD = "prints its code only in a debug build of Mesa"

DRIVERS = {
    "radeonsi": Driver("instructions of the main part; SGPRs + VGPRs", "radeonsi",
                       {"radeonsi_debug_disassembly": "true"}, reader="radeonsi"),
    # The disassembly that reports its statistics is the code too: no variables more.
    "r600": Driver("ALU instruction groups + control-flow instructions; GPRs", "r600",
                   settings=_RADEON, code={"R600_DEBUG": "vs,ps"}, reader="r600"),
    "r300": Driver("instructions; temporaries", "inst", settings=_RADEON,
                   code={"RADEON_DEBUG": "vp,fp"}, reader="r300"),
    "nouveau": Driver("instructions; GPRs", "nouveau",
                      no_code=f"nouveau {_DEBUG_BUILD} (NV50_PROG_DEBUG)",
                      # NV30 and NV40 (Mesa's nv30 compiler): no statistics either.
                      families=(Family("NOUVEAU_CHIPSET",
                                       ("30", "31", "34", "35", "36", "40", "41", "42", "43",
                                        "44", "46", "47", "49", "4a", "4b", "4c", "4e"),
                                       "nouveau's compiler of NV30 and NV40 prints neither "
                                       "code nor counts in Debian's Mesa", False),)),
    "iris": Driver("instructions at the narrowest SIMD width; no register count", "intel",
                   code={"INTEL_DEBUG": "vs,fs"}, reader="intel"),
    "crocus": Driver("instructions at the narrowest SIMD width, vertex shaders in vec4 mode on "
                     "some chips; no register count", "intel",
                     code={"INTEL_DEBUG": "vs,fs"}, reader="intel"),
    "v3d": Driver("QPU instructions; most temporaries live at once", "inst",
                  {"V3D_DEBUG": "shaderdb"}, code={"V3D_DEBUG": "shaderdb,vs,fs,qpu"},
                  reader="qpu"),
    "vc4": Driver("QPU instructions; most temporaries live at once", "inst",
                  {"VC4_DEBUG": "shaderdb"}, code={"VC4_DEBUG": "shaderdb,vs,fs,qpu"},
                  reader="qpu"),
    "freedreno": Driver("instructions; full-precision registers", "inst",
                        {"FD_MESA_DEBUG": "shaderdb"}, code={"IR3_SHADER_DEBUG": "disasm"},
                        reader="freedreno"),
    "panfrost": Driver("instructions (from Bifrost on, the vertex shader's position and "
                       "varying parts summed); registers on Midgard only", "inst",
                       code={"BIFROST_MESA_DEBUG": "shaders", "MIDGARD_MESA_DEBUG": "shaders"},
                       reader="panfrost"),
    "lima": Driver("instructions; no register count", "inst", no_code=f"lima {_DEBUG_BUILD}"),
    "etnaviv": Driver("as the driver reports", no_code=f"etnaviv {_DEBUG_BUILD}"),
    # The CPU's own code, which LLVM compiled: a release build prints it (LLVM's IR with
    # GALLIVM_DEBUG=ir, the NIR with LP_DEBUG=fs); NIR_DEBUG is left out of such a build.
    "llvmpipe": Driver("instructions of the CPU's code, counted from that code; no register "
                       "count", code={"GALLIVM_DEBUG": "asm"}, reader="llvmpipe"),
}


def get(name):
    """NAME's row; KeyError for a driver the layer does not know."""
    return DRIVERS[name]


def family(case):
    """The Family of CASE's GPU (a gpucases.Case), or None where its driver's row holds."""
    known = DRIVERS.get(case.driver)
    values = dict(case.variables)
    for found in known.families if known else ():
        if values.get(found.variable, "").lower() in found.values:
            return found
    return None
