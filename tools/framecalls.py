#!/usr/bin/env python3
"""The GL calls of a recording, as `apitrace dump` prints them: those of start-up, those of
one frame, and which calls every frame repeats.
  framecalls.py swaps          the number of buffer swaps in the dump on stdin
  framecalls.py report FRAMES  the report on the dump on stdin, from its first FRAMES frames
A frame is the calls up to and including a buffer swap. Every frame repeats the calls that
each of the frames holds, in the same order; the first frame begins with the first of them
before the first swap, and everything before it is start-up. A repeated call whose
arguments differ from frame to frame is printed with the values each frame gave it."""

import difflib
import re
import sys
from dataclasses import dataclass

SWAPS = ("glXSwapBuffers", "eglSwapBuffers", "wglSwapBuffers", "SwapBuffers")

# A call's first line: its number, then its name and what follows ("12 glEnable(...)").
_CALL = re.compile(r"(\d+) ([A-Za-z_][A-Za-z0-9_]*)\((.*)$")


@dataclass
class Call:
    number: int
    name: str
    text: str  # the call as the dump gives it, without its number; a shader's source spans lines

    def arguments(self):
        """[(name, value)] of the call's arguments, as the dump gives them."""
        inside = self.text[len(self.name) + 1:]
        # The argument list ends at the first bracket that closes more than it opened.
        end = next((i for i, _, depth in _unquoted(inside)[0] if depth < 0), len(inside))
        return [tuple(part.split(" = ", 1)) if " = " in part else ("", part)
                for part in _split_top(inside[:end])]


def _unquoted(text):
    """The characters of TEXT outside its quoted strings (a \\" inside one is no end), each
    as (index, character, depth): depth the brackets ((, {, [) open before it, a closing one
    counted at the depth of the one it closes, so that an unmatched one is at -1. Then
    whether TEXT ends inside a quoted string."""
    found, depth, quoted = [], 0, False
    for i, c in enumerate(text):
        if quoted:
            quoted = c != '"' or text[i - 1] == "\\"
        elif c == '"':
            quoted = True
        else:
            if c in ")}]":
                depth -= 1
            found.append((i, c, depth))
            if c in "({[":
                depth += 1
    return found, quoted


def _split_top(text):
    """TEXT split at its commas outside braces, brackets, parentheses and quotes."""
    cuts = [i for i, c, depth in _unquoted(text)[0] if c == "," and depth == 0]
    parts = [text[a + 1:b].strip() for a, b in zip([-1] + cuts, cuts + [len(text)])]
    if parts and not parts[-1]:
        parts.pop()  # nothing after the last comma, or no text at all
    return parts


def _open_quote(text):
    """Whether TEXT ends inside a quoted string (a shader's source, say)."""
    return _unquoted(text)[1]


def read_dump(lines):
    """The calls of `apitrace dump` output, in order. Inside a quoted string (a shader's
    source) every line belongs to the call; outside one, a line that starts no call
    continues the call before it, and comments and blank lines between calls are left
    out."""
    calls = []
    quoted = False
    for line in lines:
        line = line.rstrip("\n")
        match = None if quoted else _CALL.match(line)
        if match:
            calls.append(Call(int(match.group(1)), match.group(2), line[len(match.group(1)) + 1:]))
        elif calls and (quoted or (line and not line.startswith("//"))):
            calls[-1].text += "\n" + line
        else:
            continue
        quoted = _open_quote(calls[-1].text)
    return calls


def frames(calls):
    """The calls split after each buffer swap: [before the first swap and it, ...]; calls
    after the last swap, a frame not finished, are left out."""
    result, current = [], []
    for call in calls:
        current.append(call)
        if call.name in SWAPS:
            result.append(current)
            current = []
    return result


def _common(sequences):
    """The indices into SEQUENCES[0] of the names that every sequence holds in that order."""
    kept = set(range(len(sequences[0])))
    for other in sequences[1:]:
        matcher = difflib.SequenceMatcher(None, sequences[0], other, autojunk=False)
        matched = set()
        for block in matcher.get_matching_blocks():
            matched.update(range(block.a, block.a + block.size))
        kept &= matched
    return sorted(kept)


@dataclass
class Split:
    startup: list  # the calls before the first frame
    frames: list  # each frame's calls, the first one's without start-up
    repeated: list  # [(the call in the first frame, [(argument, [value of each frame])])]
    others: list  # [(name, [frame numbers])] of the calls that not every frame holds


def split(calls, count):
    """Start-up, the first COUNT frames and what every one of them repeats; None when the
    calls hold fewer than COUNT + 1 swaps (the first frame and COUNT more are needed to tell
    the first frame from start-up)."""
    whole = frames(calls)
    if count < 1 or len(whole) < count + 1:
        return None
    later = whole[1:count + 1]
    names = [[c.name for c in f] for f in later]
    pattern = [later[0][i] for i in _common(names)]
    # The first frame: the pattern matched backwards from the first swap.
    head = whole[0]
    j = len(head) - 1
    matched = []
    for call in reversed(pattern):
        while j >= 0 and head[j].name != call.name:
            j -= 1
        if j < 0:
            break
        matched.append(j)
        j -= 1
    matched.reverse()
    start = matched[0] if matched else len(head) - 1
    first = head[start:]
    shown = [first] + later[:count - 1]
    # The repeated calls once more, over the frames shown, so that each frame holds them.
    keep = _common([[c.name for c in f] for f in shown])
    positions = [keep]
    for other in shown[1:]:
        matcher = difflib.SequenceMatcher(None, [first[i].name for i in keep],
                                          [c.name for c in other], autojunk=False)
        mapped = {}
        for block in matcher.get_matching_blocks():
            for k in range(block.size):
                mapped[block.a + k] = block.b + k
        positions.append([mapped[k] for k in range(len(keep))])
    repeated = []
    for k, i in enumerate(keep):
        call = first[i]
        varying = []
        for a, (argument, value) in enumerate(call.arguments()):
            values = []
            for f, frame in enumerate(shown):
                arguments = frame[positions[f][k]].arguments()
                values.append(arguments[a][1] if a < len(arguments) else "")
            if any(v != value for v in values):
                varying.append((argument, values))
        repeated.append((call, varying))
    others = {}
    for f, frame in enumerate(shown):
        held = set(positions[f])
        for i, call in enumerate(frame):
            if i not in held:
                others.setdefault(call.name, []).append(f + 1)
    return Split(head[:start], shown, repeated,
                 [(name, sorted(set(numbers))) for name, numbers in others.items()])


def report(calls, count):
    """The report's lines, or None as split gives it."""
    s = split(calls, count)
    if s is None:
        return None
    first = s.frames[0]
    lines = []
    if s.startup:
        lines.append(f"Start-up: {len(s.startup)} calls, {s.startup[0].number} to "
                     f"{s.startup[-1].number}, before the first frame")
    else:
        lines.append("Start-up: no calls before the first frame")
    lines += [f"{c.number} {c.text}" for c in s.startup]
    lines.append("")
    lines.append(f"One frame, the first: {len(first)} calls, {first[0].number} to "
                 f"{first[-1].number}")
    lines += [f"{c.number} {c.text}" for c in first]
    lines.append("")
    lines.append(f"Every frame repeats these {len(s.repeated)} calls, in this order "
                 f"(frames 1 to {len(s.frames)} read):")
    for call, varying in s.repeated:
        lines.append(f"  {call.text}")
        for argument, values in varying:
            lines.append(f"      {argument or 'its result'} changes: {', '.join(values)}")
    if s.others:
        lines.append("Not in every frame:")
        for name, numbers in s.others:
            lines.append(f"  {name} (frame {', '.join(str(n) for n in numbers)})")
    return lines


def main(argv):
    calls = read_dump(sys.stdin)
    if argv[:1] == ["swaps"]:
        print(len(frames(calls)))
        return 0
    if len(argv) == 2 and argv[0] == "report" and argv[1].isdigit():
        lines = report(calls, int(argv[1]))
        if lines is None:
            print(f"framecalls.py: fewer than {int(argv[1]) + 1} frames in the recording",
                  file=sys.stderr)
            return 1
        print("\n".join(lines))
        return 0
    print("usage: framecalls.py swaps | report FRAMES", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
