#!/usr/bin/env python3
"""The benchmark's arithmetic and its Markdown report, from the raw figures that bench.sh
measures, one to a line, tab-separated, on stdin:
  benchtable.py all    the whole report: the frame, start-up and memory beside the references,
                       the Windows build beside the native one, and the frame by window size
  benchtable.py sizes  the machine's line and the frame by window size only
Each line names its figure, then gives its fields:
  machine MODEL CORES DATE               the machine and the day of the run
  renderer NAME VERSION                  as lumadel_bench prints it
  fps KIND FPS                           one timed run of one kind (lumadel_bench fps)
  startup KIND START_NS END_NS           one start-up to the first frame, by the wall clock
  instructions frames KIND SIZE N COUNT  callgrind's total for N frames in a window of SIZE
                                         (WIDTHxHEIGHT, or - for the program's own window)
  instructions startup KIND COUNT        callgrind's total for a start-up
  turns native|wine LINE...              a line of `lumadel_bench fps 1 N` from either build,
                                         the two taking turns
and the lines of `lumadel_bench memory` as it prints them. A line without a tab is a message
of the program's, not a figure, and is left out. Wall-clock figures are medians of
their runs; a frame's instructions are the difference of two runs' totals over the difference
of their frame counts."""

import math
import sys
from dataclasses import dataclass, field
from fractions import Fraction

KINDS = ("toon", "unlit", "lit", "clear")
OWN_WINDOW = "-"
OWN_ALLOCATIONS = "own allocations after the first frame"
ALL_ALLOCATIONS = "all allocations after the first frame"
RESIDENT = "resident KiB"


def median(values):
    """The middle of the values in order, or the mean of the two middle ones."""
    ordered = sorted(values)
    n = len(ordered)
    if n == 0:
        raise ValueError("the median of no values")
    if n % 2 == 1:
        return ordered[n // 2]
    return (ordered[n // 2 - 1] + ordered[n // 2]) / 2


def ratio(a, b, places=3):
    """a / b to a number of decimal places."""
    return f"{a / b:.{places}f}"


def per_frame(totals):
    """The instructions of one frame, from {frames: callgrind's total} of two runs: what the
    longer run adds over the frames it adds, which leaves out start-up and exit. Truncated
    towards zero, so that it is a whole count."""
    if len(totals) != 2:
        raise ValueError(f"a frame's count takes two runs, not {len(totals)}")
    (few, low), (many, high) = sorted(totals.items())
    return math.trunc(Fraction(high - low, many - few))


def milliseconds(start_ns, end_ns):
    return (end_ns - start_ns) // 1_000_000


def shown(value):
    """A median as a figure: whole numbers without a point, halves (even counts) with one."""
    return str(int(value)) if value == int(value) else f"{value:g}"


def frames_per_second(value):
    return f"{value:.1f}"


def window(size):
    """'600x600' as the tables write it, and its pixels."""
    width, height = (int(n) for n in size.split("x"))
    return f"{width} × {height}", width * height


@dataclass
class Figures:
    machine: list = field(default_factory=list)
    renderer: str = ""
    fps: dict = field(default_factory=dict)  # kind: [frames per second of each run]
    startup_ms: dict = field(default_factory=dict)  # kind: [ms of each run]
    frame_totals: dict = field(default_factory=dict)  # (kind, size): {frames: total}
    startup_instructions: dict = field(default_factory=dict)  # kind: total
    memory: dict = field(default_factory=dict)  # line's name: its fields
    turns: dict = field(default_factory=dict)  # build: [toon frames per second of each turn]

    def sizes(self):
        """The window sizes measured, in the order the figures give them; the first is the
        one the others are compared with."""
        seen = []
        for _, size in self.frame_totals:
            if size != OWN_WINDOW and size not in seen:
                seen.append(size)
        return seen

    def frame(self, kind, size=OWN_WINDOW):
        if (kind, size) not in self.frame_totals:
            raise ValueError(f"no frame counts of {kind} at {size}")
        return per_frame(self.frame_totals[(kind, size)])

    def runs(self, samples, what):
        """The number of runs behind the medians of `samples`, the same for every kind."""
        counts = {len(values) for values in samples.values()}
        if len(counts) != 1:
            raise ValueError(f"the kinds differ in their number of {what} runs")
        return counts.pop()


def _lumadel_bench_line(figures, fields):
    """A line as lumadel_bench prints it; True if it was one."""
    name = fields[0]
    if name == "renderer":
        figures.renderer = f"{fields[1]}, GL {fields[2]}"
    elif name == "fps":
        figures.fps.setdefault(fields[1], []).append(float(fields[2]))
    elif name in (OWN_ALLOCATIONS, ALL_ALLOCATIONS, RESIDENT):
        figures.memory[name] = fields[1:]
    else:
        return False
    return True


def read(lines):
    """The figures of the lines."""
    figures = Figures()
    for number, line in enumerate(lines, 1):
        line = line.rstrip("\r\n")
        if not line:
            continue
        fields = [f.rstrip("\r") for f in line.split("\t")]
        if len(fields) == 1:
            continue  # a message that the program prints as it starts, not a figure
        name = fields[0]
        try:
            if name == "machine":
                figures.machine = fields[1:4]
            elif name == "startup":
                kind, start, end = fields[1], int(fields[2]), int(fields[3])
                figures.startup_ms.setdefault(kind, []).append(milliseconds(start, end))
            elif name == "instructions" and fields[1] == "frames":
                kind, size, frames, total = fields[2], fields[3], int(fields[4]), int(fields[5])
                figures.frame_totals.setdefault((kind, size), {})[frames] = total
            elif name == "instructions" and fields[1] == "startup":
                figures.startup_instructions[fields[2]] = int(fields[3])
            elif name == "turns":
                build, rest = fields[1], fields[2:]
                if rest[:2] == ["fps", "toon"]:
                    figures.turns.setdefault(build, []).append(float(rest[2]))
            elif not _lumadel_bench_line(figures, fields):
                raise ValueError(f"unknown figure {name!r}")
        except (IndexError, ValueError) as error:
            raise ValueError(f"line {number}: {line!r}: {error}") from None
    return figures


def row(cells):
    """A Markdown table's line; an empty cell is a single space."""
    return "|" + "|".join(f" {cell} " if cell != "" else " " for cell in cells) + "|"


def table(header, rows):
    lines = [row(header), "|" + "---|" * len(header)]
    for cells in rows:
        if len(cells) != len(header):
            raise ValueError(f"a row of {len(cells)} cells under {len(header)} columns")
        lines.append(row(cells))
    return "\n".join(lines)


def machine_line(figures):
    if len(figures.machine) != 3:
        raise ValueError("no machine line")
    model, cores, date = figures.machine
    return f"Machine: {model}, {cores} cores; {figures.renderer}; {date}"


def sizes_table(figures):
    """Each kind's frame at each window size, its ratios to the references and to its own
    frame at the first size."""
    sizes = figures.sizes()
    if not sizes:
        raise ValueError("no window sizes")
    base, _ = window(sizes[0])
    header = ["Window", "Pixels", "Program", "Unlit reference", "Lit reference",
              "Program / unlit", "Program / lit", f"Program, × {base}", f"Unlit, × {base}",
              f"Lit, × {base}"]
    first = {kind: figures.frame(kind, sizes[0]) for kind in ("toon", "unlit", "lit")}
    rows = []
    for size in sizes:
        label, pixels = window(size)
        t, u, l = (figures.frame(kind, size) for kind in ("toon", "unlit", "lit"))
        rows.append([label, pixels, t, u, l, ratio(t, u, 5), ratio(t, l, 5),
                     ratio(t, first["toon"]), ratio(u, first["unlit"]),
                     ratio(l, first["lit"])])
    return table(header, rows)


def main_table(figures):
    """The frame and start-up of the program beside the references."""
    frame = {kind: figures.frame(kind) for kind in KINDS}
    for kind in KINDS:
        if kind not in figures.fps:
            raise ValueError(f"no frames per second of {kind}")
    fps = {kind: median(figures.fps[kind]) for kind in KINDS}
    starts = {kind: figures.startup_instructions[kind] for kind in KINDS[:3]}
    ms = {kind: median(figures.startup_ms[kind]) for kind in KINDS[:3]}
    fps_runs = figures.runs(figures.fps, "frames per second")
    ms_runs = figures.runs(figures.startup_ms, "start-up")
    t, u, l, c = (frame[kind] for kind in KINDS)
    header = ["Measure", "Program", "Unlit reference", "Lit reference", "Clear and swap only",
              "Program / unlit", "Program / lit"]
    rows = [
        ["Frame, instructions", t, u, l, c, ratio(t, u, 5), ratio(t, l, 5)],
        # Frames per second: the ratios are of the time a frame takes, the other way round.
        [f"Frame, frames per second (median of {fps_runs})"]
        + [frames_per_second(fps[kind]) for kind in KINDS]
        + [f"{ratio(fps['unlit'], fps['toon'])} (time)",
           f"{ratio(fps['lit'], fps['toon'])} (time)"],
        ["Start-up to first frame, instructions", starts["toon"], starts["unlit"],
         starts["lit"], "", ratio(starts["toon"], starts["unlit"], 5),
         ratio(starts["toon"], starts["lit"], 5)],
        [f"Start-up to first frame, ms (median of {ms_runs})", shown(ms["toon"]),
         shown(ms["unlit"]), shown(ms["lit"]), "", ratio(ms["toon"], ms["unlit"]),
         ratio(ms["toon"], ms["lit"])],
    ]
    return table(header, rows)


def memory_lines(figures):
    try:
        own = figures.memory[OWN_ALLOCATIONS][0]
        every = figures.memory[ALL_ALLOCATIONS][0]
        resident = ", ".join(figures.memory[RESIDENT])
    except (KeyError, IndexError):
        raise ValueError("no memory figures") from None
    return [f"Heap allocations after the first frame: by the program's own code {own}; by the "
            f"whole process, GL driver included, {every}.",
            f"Resident memory (KiB) after: {resident}."]


def wine_table(figures):
    """The Windows build's toon frame under Wine beside the native one's."""
    for build in ("native", "wine"):
        if not figures.turns.get(build):
            raise ValueError(f"no turns of the {build} build")
    if len(figures.turns["native"]) != len(figures.turns["wine"]):
        raise ValueError("the builds differ in their number of turns")
    native = median(figures.turns["native"])
    wine = median(figures.turns["wine"])
    runs = len(figures.turns["native"])
    return table(["Measure", "Native (Linux)", "Windows build under Wine", "Windows / native"],
                 [[f"Frame, frames per second (median of {runs}, taking turns)",
                   frames_per_second(native), frames_per_second(wine),
                   f"{ratio(native, wine)} (time)"]])


def sizes_report(figures):
    return "\n".join([machine_line(figures), "", "Frame, instructions, by window size:", "",
                      sizes_table(figures)]) + "\n"


def full_report(figures):
    share = ratio(figures.frame("clear"), figures.frame("unlit"), 5)
    return "\n".join(
        [machine_line(figures), "", main_table(figures), "",
         f"Clear and swap only, as a share of the unlit reference frame: {share} "
         "(instructions)."]
        + memory_lines(figures)
        + ["", wine_table(figures), "", "Frame, instructions, by window size:", "",
           sizes_table(figures)]) + "\n"


REPORTS = {"all": full_report, "sizes": sizes_report}


def main(argv):
    if len(argv) != 2 or argv[1] not in REPORTS:
        print("usage: benchtable.py all|sizes <FIGURES", file=sys.stderr)
        return 2
    try:
        report = REPORTS[argv[1]](read(sys.stdin))
    except ValueError as error:
        print(f"benchtable.py: {error}", file=sys.stderr)
        return 1
    sys.stdout.write(report)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
