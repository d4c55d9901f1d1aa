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
disassembly is compiled in only for debugging. For those the counts are all there is.

A pair that did not build on a case shows no code there: the shader check's verdict on the
case (shadercheck.py) is taken first, and a stage that did not compile or a program that
did not link is said with the driver's message, since what a driver prints after a failed
build is the code of the stand-in it puts in the program's place."""

import difflib
import re
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field

import drivers
import gpubench
import gpucases
import shadercheck
import shaderstats
import verdicts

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


def _to_blank_line(text, header, vertex):
    """The listings of TEXT that each open at a line matching HEADER, whose first group
    names the stage (VERTEX the vertex one), and end at the next blank line; the last of
    each stage."""
    found = {}
    listing = None
    for line in text.splitlines():
        match = re.match(header, line)
        if match:
            listing = Listing(line)
            found["vs" if match.group(1) == vertex else "fs"] = listing
        elif listing is not None:
            if line.strip():
                listing.lines.append(line)
            else:
                listing = None
    return found


def _qpu(err, _out):
    """v3d's and vc4's QPU code; the binning and coordinate shaders (_BIN, _COORD) have
    headers of their own, left out."""
    return _to_blank_line(err, r"MESA_SHADER_(VERTEX|FRAGMENT) prog [\d/]+ QPU:$", "VERTEX")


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
    return _to_blank_line(err, r"(draw_llvm_vs_variant|fs_variant_partial)\d*:$",
                          "draw_llvm_vs_variant")


# The readers of each form of code, by the names that the driver table gives them.
READERS = {"intel": _intel, "radeonsi": _radeonsi, "r600": _r600, "r300": _r300, "qpu": _qpu,
           "freedreno": _freedreno, "panfrost": _panfrost, "llvmpipe": _llvmpipe}


# The lines of each form of code that are the GPU's own control flow (branches, jumps, the
# instructions that open and close a block or a loop), by reader.
BRANCHES = {
    "intel": r"(?<![\w.])(if|else|endif|while|break|cont|halt|jmpi|brc|brd|goto|join|call|ret)"
             r"(\(\d+\)|\s)",
    "radeonsi": r"\bs_(c?branch\w*|setpc_b64|swappc_b64)\b",
    "r600": r"(?<![\w:])(JUMP|ELSE|POP|LOOP_START\w*|LOOP_END|LOOP_BREAK|LOOP_CONTINUE|CALL|"
            r"RETURN|ALU_PUSH_BEFORE|ALU_POP_AFTER|ALU_POP2_AFTER|ALU_ELSE_AFTER)(?![\w:])",
    "r300": r"\bFC_INST\b",  # R500 fragment code; R300, R400 and the vertex code have none
    "qpu": r"^\s*(0x[0-9a-f]+\s+)?(b|bu|brr?|bra)(\.\w+)*\s",  # v3d's after the word
    "freedreno": r"(?<![\w.])(br\w*|jump|getone|predt|predf|prede|bany|ball|shps|shpe)"
                 r"(?![\w])",
    "panfrost": r"\b(BRANCH\w*|JUMP\w*|br|brx|br\.\w+|brx\.\w+)\b",
    "llvmpipe": r"^\s*[0-9a-f]+:\s+j[a-z]{1,4}\s",  # x86's jumps, after the address
}


def branches(driver, listing):
    """How many lines of LISTING are DRIVER's control flow; None where it has no reader."""
    known = drivers.DRIVERS.get(driver)
    pattern = BRANCHES.get(known.reader) if known and known.reader else None
    if pattern is None or listing is None:
        return None
    return sum(1 for line in listing.lines if re.search(pattern, line))


def reader(driver):
    """The reader of DRIVER's code, or None where it has none."""
    known = drivers.DRIVERS.get(driver)
    return READERS[known.reader] if known and known.reader else None


def can_show(driver, case=None):
    """None when the driver's code can be shown, else why not; of CASE's GPU, where its
    driver's compiler for it is another (drivers.family)."""
    known = drivers.DRIVERS.get(driver)
    if known is None:
        return f"no reader of {driver}'s disassembly"
    family = drivers.family(case) if case is not None else None
    if family is not None:
        return family.no_code
    if known.reader:
        return None
    return known.no_code or f"no reader of {driver}'s disassembly"


def reports_counts(case):
    """Whether CASE's driver reports the counts of its shaders on the case's GPU."""
    known = drivers.DRIVERS.get(case.driver)
    family = drivers.family(case)
    return bool(known and known.stats) and (family is None or family.counts)


@dataclass
class Shown:
    case: object
    problem: str = ""  # why there is nothing to show: the run failed, another renderer
    renderer: str = ""
    counts: dict = field(default_factory=dict)  # stage -> (instructions, registers)
    code: dict = field(default_factory=dict)  # stage -> Listing
    note: str = ""  # what the reader should know of a run that did not end
    refused: dict = field(default_factory=dict)  # stage -> why it was not built: the pair
    # did not compile or link there


def refused(checked):
    """Stage -> what to say of it, for the shader check's verdict CHECKED (verdicts.Verdict)
    on a pair that did not build; empty where it built."""
    kind = checked.kind()
    if kind == "link-failed":
        return {s: f"the program did not link: {checked.line}" for s in STAGES}
    if kind != "compile-failed":
        return {}
    failed = [s for s, name in STAGES.items() if name in checked.verdict[len(kind):]]
    said = {s: f"the {STAGES[s]} stage did not compile: {checked.line}" for s in failed}
    for stage in STAGES:
        if stage not in said:
            said[stage] = (f"not linked, since the {' and '.join(STAGES[s] for s in failed)} "
                           f"stage did not compile")
    return said


def show(case, tool, folder, harness):
    """What CASE's driver makes of the pair in FOLDER: HARNESS (lumadel-shader-check) says
    first whether the pair builds there, then TOOL (lumadel_gpu_shader_stats) prints it."""
    if case.missing_shim():
        return Shown(case, f"no shim {case.missing_shim()}")
    checked = shadercheck.check_case(case, harness, folder, verdicts.load_rules())
    if checked.kind() == "known-limit":
        return Shown(case, f"known limit: {case.limit}")
    if refused(checked):
        return Shown(case, "", checked.renderer, refused=refused(checked))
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


def show_all(cases, tool, folder, harness):
    """show() of each case, several at once, in the cases' order."""
    with ThreadPoolExecutor(max_workers=8) as pool:
        return list(pool.map(lambda c: show(c, tool, folder, harness), cases))


def failed(shown):
    """Whether SHOWN is of a case that showed nothing or of a pair that did not build."""
    return bool(shown.problem or shown.refused)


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
    if stage in shown.refused:
        return [f"{head}: not built [{shown.renderer}]", f"   {shown.refused[stage]}"]
    lines = [f"{head}: {_counts(shown, stage)} [{shown.renderer}]"]
    if shown.note:
        lines.append(f"   ({shown.note})")
    reason = can_show(case.driver, case)
    listing = shown.code.get(stage)
    if reason:
        lines.append(f"   no code: {reason}" +
                     ("; its counts are above" if stage in shown.counts else ""))
    elif listing is None:
        # The pair built and the run ended: the driver's output held nothing of this stage
        # in the form that its reader knows.
        lines.append(f"   no code: none of {case.driver}'s output for this stage is in the "
                     "form its reader knows (tools/gpu/gpucode.py)")
    else:
        lines.append(listing.header)
        lines += listing.lines
    return lines


def listing_rows(cases):
    """Without cases named: each case and whether its driver can show its code."""
    width = max(len(c.name) for c in cases)
    rows = []
    for case in cases:
        reason = can_show(case.driver, case)
        counts = "shows its counts" if reports_counts(case) else "shows no count"
        rows.append(f"{case.name:<{width}}  {case.driver:<9}  " +
                    ("shows its code" if not reason else f"no code: {reason}; {counts}"))
    return rows


def _change(before, after):
    if before is None or after is None:
        return "-"
    if isinstance(before, str) or isinstance(after, str):
        return "-" if before == after == "-" else f"{before} -> {after}"
    return f"{before} -> {after} ({after - before:+d})"


def _figures(shown, stage):
    """(instructions, branches, registers) of one stage, None for each the case lacks."""
    count = shown.counts.get(stage, (None, "-"))
    return count[0], branches(shown.case.driver, shown.code.get(stage)), count[1]


COMPARE_HEAD = ("case", "stage", "instructions", "branches", "registers")


def compare_rows(pairs):
    """PAIRS: (shown of FOLDER, shown of EDITED) per case; a row per case and stage with its
    instructions, branches (its control-flow lines) and registers, each as the first pair's
    against the second's; "-" where the driver gives none."""
    table = []
    for a, b in pairs:
        problem = a.problem or b.problem
        if problem:
            table.append((a.case.name, f"not compared: {problem}"))
            continue
        for stage in STAGES:
            # What the driver said, of the first pair that did not build.
            built = [s.refused[stage] for s in (a, b) if stage in s.refused]
            if built:
                which = " and ".join(n for n, s in (("first", a), ("second", b))
                                     if stage in s.refused)
                table.append((a.case.name, stage.upper(),
                              f"not compared: in the {which} pair {built[0]}"))
                continue
            x, y = _figures(a, stage), _figures(b, stage)
            table.append((a.case.name, stage.upper(), _change(x[0], y[0]),
                          _change(x[1], y[1]), _change(x[2], y[2])))
    widths = [max(len(row[i]) for row in table + [COMPARE_HEAD] if len(row) > i + 1)
              for i in range(len(COMPARE_HEAD) - 1)]

    def line(row):
        cells = [f"{cell:<{widths[i]}}" if i < len(row) - 1 else cell
                 for i, cell in enumerate(row)]
        return "  ".join(cells).rstrip()
    return [line(COMPARE_HEAD)] + [line(row) for row in table]


def diff(a, b, stage, names):
    """The code of one stage of one case on two pairs as a unified diff (NAMES: what the two
    pairs are called), whole when either has no code to show."""
    first, second = section(a, stage, f" of {names[0]}"), section(b, stage, f" of {names[1]}")
    listings = [s.code.get(stage) for s in (a, b)]
    if failed(a) or failed(b) or None in listings:
        return first + [""] + second
    head = f"== {a.case.name}, {STAGES[stage]} stage: {names[0]} -> {names[1]}"
    body = list(difflib.unified_diff([listings[0].header] + listings[0].lines,
                                     [listings[1].header] + listings[1].lines,
                                     names[0], names[1], n=3, lineterm=""))
    return [head, f"   {_counts(a, stage)} -> {_counts(b, stage)} [{b.renderer}]"] + \
        (body or ["   (the same code)"])
