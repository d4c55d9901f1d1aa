#!/usr/bin/env python3
"""The GL calls of a recording, as `apitrace dump` prints them: those of start-up, those of
one frame, and which calls every frame repeats.
  framecalls.py swaps          the number of buffer swaps in the dump on stdin
  framecalls.py report FRAMES  the report on the dump on stdin, from its first FRAMES frames
A frame is the calls up to and including a buffer swap. Every frame repeats the calls that
each of the frames holds, in the same order; the first frame begins with the first of them
before the first swap, and everything before it is start-up. A repeated call whose
arguments differ from frame to frame is printed with the values each frame gave it. The
report's lines are at most WIDTH columns: a call breaks between its arguments, and a value
too long for LINES lines is folded; its last line says how many values were."""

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
    found, depth, quoted, escaped = [], 0, False, False
    for i, c in enumerate(text):
        if quoted:
            # A backslash escapes the one character after it: \" is no end, \\" is one.
            quoted = escaped or c != '"'
            escaped = not escaped and c == "\\"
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


WIDTH = 100  # the columns of the report's lines at most
# The columns that a call's number and the space after it are given on its first line, so
# that a call breaks into lines alike in every recording, whatever the number's digits.
NUMBER = 6
# A value that would take more lines than this is folded into one.
LINES = 3


def _fold(value, room):
    """VALUE cut to at most ROOM columns, ending with what it leaves out: a list's last items,
    or another value's last characters."""
    lead = "&" if value.startswith("&") else ""
    body = value[len(lead):]
    if body.startswith("{") and body.endswith("}"):
        items, best = _split_top(body[1:-1]), None
        for k in range(1, len(items)):
            text = f"{lead}{{{', '.join(items[:k])}, ... {len(items) - k} more}}"
            if len(text) > room:
                break
            best = text
        if best:
            return best
    return _cut(value, room)


def _cut(text, room):
    """TEXT cut to at most ROOM columns, ending with the number of characters left out."""
    kept = max(0, room - len(f" ... {len(text)} more characters"))
    return f"{text[:kept]} ... {len(text) - kept} more characters"


class _Lines:
    """A report's lines, each at most WIDTH columns, and how many values were folded to keep
    them so. A call that does not fit breaks between its arguments, and a list between its
    items, onto lines indented under it; a value too long for LINES lines is folded."""

    def __init__(self, width):
        self.width, self.lines, self.folded = width, [], 0

    def text(self, text, reserve=0):
        """TEXT's lines as they are, each cut to the width (a shader's source, say); the first
        is given RESERVE columns more."""
        for k, line in enumerate(text.split("\n")):
            room = self.width - (reserve if k == 0 else 0)
            if len(line) > room:
                line = _cut(line, room)
                self.folded += 1
            self.lines.append(line)

    def prose(self, text):
        """TEXT, a sentence of the report's own, broken between its words."""
        words = text.split(" ")
        self.items(words[0], [("", word, "") for word in words[1:]], 0)

    def call(self, prefix, call, indent, reserve=0):
        """CALL's text after PREFIX; the lines it breaks into start with INDENT spaces."""
        pieces = _pieces(call) if "\n" not in call.text else None
        if pieces is None or len(prefix + call.text) + reserve <= self.width:
            self.text(prefix + call.text, reserve)
            return
        head, parts = pieces
        self.items(prefix + head, parts, indent, reserve)

    def items(self, head, parts, indent, reserve=0):
        """HEAD, then PARTS, [(label, value, what follows it)], one after the other with a
        space between (none after a "(" that ends HEAD), broken into lines that start with
        INDENT spaces; the first line is given RESERVE columns more."""
        room = self.width - indent
        line, used, gap = head, len(head) + reserve, "" if head.endswith("(") else " "
        for label, value, after in parts:
            if len(label + value + after) > LINES * room:
                words = [label + _fold(value, room - len(label) - len(after)) + after]
                self.folded += 1
            else:
                words = _words(label, value, after)
            for word in words:
                if len(word) > room:
                    word = _cut(word, room)
                    self.folded += 1
                if used + len(gap) + len(word) > self.width and line.strip():
                    self.lines.append(line)
                    line, used, gap = " " * indent, indent, ""
                line += gap + word
                used += len(gap) + len(word)
                gap = " "
        self.lines.append(line)


def _words(label, value, after):
    """An argument as the words that a line may break between: a list's items one by one."""
    lead = "&" if value.startswith("&") else ""
    body = value[len(lead):]
    items = _split_top(body[1:-1]) if body.startswith("{") and body.endswith("}") else []
    if len(items) < 2:
        return [label + value + after]
    words = [f"{label}{lead}{{{items[0]},"] + [f"{item}," for item in items[1:-1]]
    return words + [f"{items[-1]}}}{after}"]


def _pieces(call):
    """CALL's text as (its name and "(", [(label, value, what follows it)] of its arguments,
    its result and its comment); None when no argument list closes in it."""
    inside = call.text[len(call.name) + 1:]
    found = _unquoted(inside)[0]
    end = next((i for i, _, depth in found if depth < 0), None)
    if end is None:
        return None
    arguments = _split_top(inside[:end])
    parts = []
    for k, argument in enumerate(arguments):
        named = re.match(r"[A-Za-z_]\w* = ", argument)
        label = named.group(0) if named else ""
        parts.append((label, argument[len(label):], ")" if k == len(arguments) - 1 else ","))
    head = call.name + ("(" if arguments else "()")
    tail = inside[end + 1:].strip()
    tail_found = _unquoted(tail)[0]
    comment = next((i for (i, c, _), (j, d, _) in zip(tail_found, tail_found[1:])
                    if c == d == "/" and j == i + 1), len(tail))
    result, note = tail[:comment].strip(), tail[comment:].strip()
    if result.startswith("= "):
        parts.append(("= ", result[2:], ""))
    elif result:
        parts.append(("", result, ""))
    if note:
        parts.append(("", note, ""))
    return head, parts


def report(calls, count, width=WIDTH):
    """The report's lines, none wider than WIDTH, or None as split gives it."""
    s = split(calls, count)
    if s is None:
        return None
    first = s.frames[0]
    out = _Lines(width)

    def numbered(call):
        prefix = f"{call.number} "
        out.call(prefix, call, 4, max(0, NUMBER - len(prefix)))

    if s.startup:
        out.prose(f"Start-up: {len(s.startup)} calls, {s.startup[0].number} to "
                  f"{s.startup[-1].number}, before the first frame")
    else:
        out.prose("Start-up: no calls before the first frame")
    for call in s.startup:
        numbered(call)
    out.text("")
    out.prose(f"One frame, the first: {len(first)} calls, {first[0].number} to "
             f"{first[-1].number}")
    for call in first:
        numbered(call)
    out.text("")
    out.prose(f"Every frame repeats these {len(s.repeated)} calls, in this order "
             f"(frames 1 to {len(s.frames)} read):")
    for call, varying in s.repeated:
        out.call("  ", call, 4)
        for argument, values in varying:
            out.items(f"      {argument or 'its result'} changes:",
                      [("", v, ",") for v in values[:-1]] + [("", values[-1], "")], 8)
    if s.others:
        out.prose("Not in every frame:")
        for name, numbers in s.others:
            out.text(f"  {name} (frame {', '.join(str(n) for n in numbers)})")
    if out.folded:
        out.text("")
        out.prose(f"Folded to fit {width} columns: {out.folded} "
                  f"value{'s' if out.folded > 1 else ''} (a folded value ends with what it "
                  "leaves out); the recording holds every value whole (trace-frame.sh --trace "
                  "FILE keeps it, for apitrace dump FILE).")
    return out.lines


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
