"""The machine code that each GPU's driver makes of a shader pair: the GPU benchmark's tool
(bench/gpu_shader_stats.cpp) run on a case with the variables that make the driver print
its own disassembly, read back stage by stage. The variant shown is the one in use, as the
statistics reader (shaderstats.py) picks it: the last one of each stage, and for Intel the
narrowest SIMD width. Each driver's form (its variables and reader are in drivers.py):
  iris, crocus  stderr: "Native code for unnamed vertex shader ..." and its width ("SIMD8
                shader: 19 instructions. ...", "VS vec4 shader: ..."), then the code up to
                a blank line
  radeonsi      GL_KHR_debug messages: the lines between "Shader Disassembly Begin" and
                "End", whose stage the "Shader Stats:" line after them names ("(VS,",
                "(PS,")
  r600          stderr: "bytecode 84 dw -- 4 gprs -- ..." up to a line of dashes, its stage
                from the NIR header before it ("shader: MESA_SHADER_VERTEX")
  r300          stderr: "Final vertex program code:" up to "Flow Control Ops"; R500's "R500
                Fragment Program:", R300's and R400's "Hardware program", up to a line that
                is none of its numbered, indented or NODE lines
  v3d, vc4      stderr: "MESA_SHADER_FRAGMENT prog 1/1 QPU:", the binning and coordinate
                shaders left out, then the code up to a blank line
  freedreno     stderr: "Native code for unnamed FRAG shader ...", the binning pass's BVERT
                left out, up to a blank line
  panfrost      stdout (Midgard, Bifrost, Valhall): ahead of each shader's GL_KHR_debug
                message, after its NIR and its back end's own form, the stage from that
                message
  llvmpipe      stderr (GALLIVM_DEBUG=asm): each function that LLVM compiled, its name
                ("draw_llvm_vs_variant:", "fs_variant_partial:") then its code up to a blank
                line; the vertex stage is the draw module's whole vertex pipeline, the
                fragment stage the variant for partly covered blocks (the texture samplers'
                and triangle setup's functions left out)
nouveau, lima and etnaviv print no machine code from Debian's Mesa, a release build: their
disassembly is compiled in only for debugging. For those the counts are all there is."""

import re
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field

import drivers
import gpubench
import gpucases
import shaderstats

STAGES = {"vs": "vertex", "fs": "fragment"}


@dataclass
class Listing:
    header: str  # the driver's own line that opens the code
    lines: list = field(default_factory=list)


def _intel(err, _out):
    found = {}  # stage -> {width: Listing}, the last of each width
    lines = err.splitlines()
    i = 0
    while i < len(lines):
        match = re.match(r"Native code for .*\b(vertex|fragment) shader\b", lines[i])
        i += 1
        if not match or i >= len(lines):
            continue
        header = lines[i]
        simd = re.search(r"SIMD(\d+)", header)
        width = 4 if "vec4 shader" in header else int(simd.group(1)) if simd else 0
        listing = Listing(header)
        i += 1
        while i < len(lines) and lines[i].strip():
            listing.lines.append(lines[i])
            i += 1
        found.setdefault("vs" if match.group(1) == "vertex" else "fs", {})[width] = listing
    return {s: w[min(w)] for s, w in found.items()}


def _radeonsi(_err, out):
    found = {}
    current, listing = None, False
    for line in out.splitlines():
        fields = line.split("\t", 2)
        if len(fields) < 3 or fields[0] != "message" or fields[1] == "clear":
            continue
        text = fields[2]
        if text == "Shader Disassembly Begin":
            current, listing = [], True
        elif text == "Shader Disassembly End":
            listing = False
        elif listing:
            current.append(text)
        elif text.startswith("Shader Stats: SGPRS:") and current is not None:
            stage = "vs" if "(VS," in text else "fs" if "(PS," in text else None
            if stage:
                found[stage] = Listing(text, current)
            current = None
    return found


def _r600(err, _out):
    found = {}
    stage, listing = None, None
    for line in err.splitlines():
        match = re.match(r"shader: MESA_SHADER_(VERTEX|FRAGMENT)$", line)
        if match:
            stage = "vs" if match.group(1) == "VERTEX" else "fs"
        elif line.startswith("bytecode ") and " dw " in line and stage:
            listing = found[stage] = Listing(line)
        elif listing is not None:
            if line.startswith("-----"):
                listing = None
            else:
                listing.lines.append(line)
    return found


def _r300(err, _out):
    found = {}
    listing, vertex = None, False
    for line in err.splitlines():
        if line == "Final vertex program code:":
            listing, vertex = Listing(line), True
            found["vs"] = listing
        elif re.match(r"R500 Fragment Program:$|Hardware program$", line):
            listing, vertex = Listing(line), False
            found["fs"] = listing
        elif listing is not None:
            # The vertex code ends at its flow control line; the fragment code, whose
            # instructions are numbered and indented lines (under R300's NODE lines), at
            # any other line.
            if re.match(r"-+$", line):
                continue
            if vertex and line.startswith("Flow Control Ops"):
                listing = None
            elif not vertex and line.strip() and \
                    not re.match(r"[\d\t ]|NODE |code_offset", line):
                listing = None
            else:
                listing.lines.append(line)
    for listing in found.values():
        while listing.lines and not listing.lines[-1].strip():
            listing.lines.pop()
    return found


def _qpu(err, _out):
    """v3d's and vc4's QPU code; the binning and coordinate shaders (_BIN, _COORD) have
    headers of their own, left out."""
    found = {}
    listing = None
    for line in err.splitlines():
        match = re.match(r"MESA_SHADER_(VERTEX|FRAGMENT) prog [\d/]+ QPU:$", line)
        if match:
            listing = Listing(line)
            found["vs" if match.group(1) == "VERTEX" else "fs"] = listing
        elif listing is not None:
            if line.strip():
                listing.lines.append(line)
            else:
                listing = None
    return found


def _freedreno(err, _out):
    """ir3's code, each line of which Mesa's log prefixes with "MESA: info: "; the binning
    pass's vertex shader (BVERT) left out."""
    found = {}
    listing = None
    for line in err.splitlines():
        line = line[len("MESA: info: "):] if line.startswith("MESA: info: ") else line
        match = re.match(r"Native code for .*\b(VERT|FRAG|BVERT) shader\b", line)
        if match:
            listing = Listing(line) if match.group(1) != "BVERT" else None
            if listing:
                found["vs" if match.group(1) == "VERT" else "fs"] = listing
        elif listing is not None:
            if not line.strip() or line.startswith(("------", "shader: ")):
                listing = None
            else:
                listing.lines.append(line)
    return found


def _panfrost(_err, out):
    """panfrost's code, printed on stdout ahead of the shader's GL_KHR_debug message, after
    the NIR and the back end's own form: Bifrost's clauses from the first "clause_" line
    after the register read list ("slot 0 reads: ..."); Midgard's and Valhall's code after
    the line that closes that form ("}" or "} from { block1 }"). From Bifrost on, the vertex
    shader is two, positions then varyings, shown one after the other."""
    found, parts = {}, {}
    segment = []
    for line in out.splitlines():
        fields = line.split("\t", 2)
        if len(fields) < 3 or fields[0] != "message":
            if not line.startswith("renderer\t"):
                segment.append(line)
            continue
        text, code, segment = fields[2], segment, []
        stage = shaderstats.STAGE_NAMES.get(text.split(" ")[0])
        if fields[1] == "clear" or stage is None or " shader: " not in text:
            continue
        start = 0
        if any(line.startswith("clause_") for line in code):
            reads = max((i for i, line in enumerate(code) if line.startswith("slot ")),
                        default=-1)
            start = next(i for i, line in enumerate(code) if i > reads and
                         line.startswith("clause_"))
        else:
            start = max((i + 1 for i, line in enumerate(code) if line.startswith("}")),
                        default=0)
        code = code[start:]
        while code and not code[-1].strip():
            code.pop()
        while code and not code[0].strip():
            code.pop(0)
        parts[stage] = Listing(text, code)
    for stage in ("vs", "fs"):
        if stage in parts:
            found[stage] = parts[stage]
    if "vs" not in found and "position" in parts:
        found["vs"] = Listing(parts["position"].header, parts["position"].lines)
        if "varying" in parts:
            found["vs"].lines += ["", parts["varying"].header] + parts["varying"].lines
    return found


def _llvmpipe(err, _out):
    """llvmpipe's x86 or ARM code; the last function of each stage's name."""
    found = {}
    listing = None
    for line in err.splitlines():
        match = re.match(r"(draw_llvm_vs_variant|fs_variant_partial)\d*:$", line)
        if match:
            listing = Listing(line)
            found["vs" if match.group(1).startswith("draw") else "fs"] = listing
        elif listing is not None:
            if line.strip():
                listing.lines.append(line)
            else:
                listing = None
    return found


# The readers of each form of code, by the names that the driver table gives them.
READERS = {"intel": _intel, "radeonsi": _radeonsi, "r600": _r600, "r300": _r300, "qpu": _qpu,
           "freedreno": _freedreno, "panfrost": _panfrost, "llvmpipe": _llvmpipe}


def reader(driver):
    """The reader of DRIVER's code, or None where it has none."""
    known = drivers.DRIVERS.get(driver)
    return READERS[known.reader] if known and known.reader else None


def can_show(driver):
    """None when the driver's code can be shown, else why not."""
    known = drivers.DRIVERS.get(driver)
    if known is None:
        return f"no reader of {driver}'s disassembly"
    if known.reader:
        return None
    return known.no_code or f"no reader of {driver}'s disassembly"


@dataclass
class Shown:
    case: object
    problem: str = ""  # why there is nothing to show: the run failed, another renderer
    renderer: str = ""
    counts: dict = field(default_factory=dict)  # stage -> (instructions, registers)
    code: dict = field(default_factory=dict)  # stage -> Listing
    note: str = ""  # what the reader should know of a run that did not end


def show(case, tool, folder):
    """What CASE's driver makes of the pair in FOLDER."""
    if case.missing_shim():
        return Shown(case, f"no shim {case.missing_shim()}")
    driver = drivers.get(case.driver)
    variables = driver.code
    done = gpubench.stats_run(case, tool, "toon", folder, variables)
    note = ""
    if done.status == "timeout" and case.limit:
        return Shown(case, f"known limit: {case.limit}")
    if done.status == "timeout":
        # A stand-in may never end a draw (as r300's did with the radeon winsys's
        # thread): once more, and then what the driver compiled before the draw that
        # hung is all there is.
        done = gpubench.stats_run(case, tool, "toon", folder, variables)
    if done.status == "timeout":
        note = (f"its frames did not end within {case.timeout} s, twice: the code is what "
                "the driver compiled before the draw that hung")
    renderer = shaderstats.renderer(done.out)
    problem = gpucases.renderer_problem(case, renderer)
    if problem:
        return Shown(case, f"{problem} (status {done.status})", renderer)
    if done.status not in (0, "timeout"):
        return Shown(case, f"the run ended with status {done.status}", renderer)
    shown = Shown(case, "", renderer,
                  shaderstats.shader_stats(done.out.splitlines(), case.driver), note=note)
    if reader(case.driver):
        shown.code = reader(case.driver)(done.err, done.out)
    if not driver.stats:
        # A driver that reports no statistics is counted from its code, an instruction a line.
        shown.counts = {stage: (len(listing.lines), "-") for stage, listing in shown.code.items()}
    return shown


def show_all(cases, tool, folder):
    """show() of each case, several at once, in the cases' order."""
    with ThreadPoolExecutor(max_workers=8) as pool:
        return list(pool.map(lambda c: show(c, tool, folder), cases))


def _counts(shown, stage):
    if stage not in shown.counts:
        return "no count"
    instructions, registers = shown.counts[stage]
    return f"{instructions} instructions, " + \
        ("no register count" if registers == "-" else f"registers {registers}")


def section(shown, stage, title=""):
    """The lines of one case's stage: a heading with its counts, then its code or why there
    is none."""
    case = shown.case
    head = f"== {case.name}, {STAGES[stage]} stage{title}"
    if shown.problem:
        return [head, f"   not shown: {shown.problem}"]
    lines = [f"{head}: {_counts(shown, stage)} [{shown.renderer}]"]
    if shown.note:
        lines.append(f"   ({shown.note})")
    reason = can_show(case.driver)
    listing = shown.code.get(stage)
    if reason:
        lines.append(f"   no code: {reason}" +
                     ("; its counts are above" if stage in shown.counts else ""))
    elif listing is None:
        lines.append(f"   no code: {case.driver} printed none for this stage")
    else:
        lines.append(listing.header)
        lines += listing.lines
    return lines


def listing_rows(cases):
    """Without cases named: each case and whether its driver can show its code."""
    width = max(len(c.name) for c in cases)
    rows = []
    for case in cases:
        reason = can_show(case.driver)
        rows.append(f"{case.name:<{width}}  {case.driver:<9}  " +
                    ("shows its code" if not reason else f"no code: {reason}; shows its counts"))
    return rows


def _change(before, after):
    if before is None or after is None:
        return "no count"
    return f"{before} -> {after} ({after - before:+d})"


def compare_rows(pairs):
    """PAIRS: (shown of FOLDER, shown of EDITED) per case; a row per case with the counts
    of both stages."""
    width = max(len(a.case.name) for a, _ in pairs)
    rows = []
    for a, b in pairs:
        problem = a.problem or b.problem
        if problem:
            rows.append(f"{a.case.name:<{width}}  not compared: {problem}")
            continue
        cells = []
        for stage in ("vs", "fs"):
            x = a.counts.get(stage, (None, "-"))
            y = b.counts.get(stage, (None, "-"))
            registers = f", registers {x[1]} -> {y[1]}" if x[1] != y[1] else ""
            cells.append(f"{stage.upper()} {_change(x[0], y[0])}{registers}")
        rows.append(f"{a.case.name:<{width}}  " + "; ".join(cells))
    return rows
