"""The excerpts of a command's output that a page quotes, for the tests that hold the page to
what the command prints. An excerpt is a fenced block right after a line
"<!-- excerpt: COMMAND -->", whose first line is "$ COMMAND"; "..." stands for lines left
out. Also the GL versions that the GPU table gives the Raspberry Pi's drivers, which the
docs and the drivers are held to."""

import re


def excerpts(page, command):
    """The excerpts of COMMAND in the text PAGE: each a list of its lines, "..." included."""
    found = []
    lines = page.splitlines()
    for i, line in enumerate(lines):
        if line.strip() != f"<!-- excerpt: {command} -->":
            continue
        if i + 2 >= len(lines) or lines[i + 1] != "```" or lines[i + 2] != f"$ {command}":
            raise ValueError(f"the excerpt of {command} after line {i + 1} opens no block")
        block = []
        for quoted in lines[i + 3:]:
            if quoted == "```":
                break
            block.append(quoted)
        found.append(block)
    return found


def missing(excerpt, output, normalize=lambda line: line):
    """The first line of EXCERPT that OUTPUT does not hold in its place, or None: the lines
    between two "..." follow each other in OUTPUT, and each run comes after the one before
    it. NORMALIZE is applied to both sides' lines first."""
    out = [normalize(line) for line in output.splitlines()]
    runs, run = [], []
    for line in excerpt:
        if line == "...":
            if run:
                runs.append(run)
            run = []
        else:
            run.append(normalize(line))
    if run:
        runs.append(run)
    at = 0
    for run in runs:
        for start in range(at, len(out) - len(run) + 1):
            if out[start:start + len(run)] == run:
                at = start + len(run)
                break
        else:
            return run[0]
    return None


def numbers_and_addresses_aside(line):
    """LINE with a call's number, a range of call numbers with the count before it, and
    addresses made alike: they differ from one driver, and one run, to the next (the
    window's events add calls to start-up)."""
    line = re.sub(r"^\d+ ", "N ", line)
    line = re.sub(r"\b\d+ calls, \d+ to \d+\b", "N calls, N to N", line)
    return re.sub(r"0x[0-9a-f]{6,}", "0x?", line)


def annotated(page, title):
    """The listing annotated line by line that follows "<!-- annotated: TITLE -->" in PAGE:
    (source, code, remarks), its source lines (those that start with "// "), its lines of
    code (each before its "# " remark; a remark's own lines apart) and every remark, each a
    list in the listing's order. None where the page has no such listing."""
    lines = page.splitlines()
    marks = [i for i, line in enumerate(lines) if line.strip() == f"<!-- annotated: {title} -->"]
    if not marks:
        return None
    at = marks[0]
    if at + 1 >= len(lines) or lines[at + 1] != "```":
        raise ValueError(f"the annotated listing of {title} after line {at + 1} opens no block")
    source, code, remarks = [], [], []
    for line in lines[at + 2:]:
        if line == "```":
            break
        if line.startswith("// "):
            source.append(line[3:])
            continue
        text, _, remark = line.partition("# ")
        if text.strip():
            code.append(text.strip())
        if remark:
            remarks.append(remark.strip())
    return source, code, remarks


def without_scheduling(line):
    """A line of Intel's code with its scheduling details (the text in braces at its end) cut
    and its spacing made single, as an annotated listing quotes it."""
    return " ".join(re.sub(r"\{[^{}]*\};?\s*$", "", line).split())


def pi_versions(page):
    """Driver -> (GL, GLSL) that the Raspberry Pi rows of the GPU table in the text PAGE give,
    from the renderer cell's "(GL / GLSL"."""
    found = {}
    for line in page.splitlines():
        cells = line.split("|")[1:-1]
        if len(cells) == 4 and cells[0].strip().startswith("Raspberry Pi"):
            found[cells[1].strip()] = re.search(r"\((\d\.\d) / (\d\.\d\d)", cells[3]).groups()
    return found
