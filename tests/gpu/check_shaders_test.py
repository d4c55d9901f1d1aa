#!/usr/bin/env python3
"""scripts/check-shaders.sh on one shader pair of tests/shader-pairs (or data, the shipped
one), on the real drivers of the GPU table, read as its user reads it: a row for every case
of this machine's architecture, in the table's order, none failing the check itself; the
verdicts that the GPU layer's expectations (tools/gpu/expected.tsv) hold; each message once,
with its count and cases, every case but an ok one under one; the exit status; the
summary's counts, and the cases it names for each verdict but ok. Runs where the
machine's own packages are Debian 13's with mesa-drm-shim, as in CI's Debian 13 system;
skipped (77) elsewhere. It finds the GPU layer through PYTHONPATH, as every Python test:
  PYTHONPATH=tools/gpu check_shaders_test.py [--arch ARCH] PAIR
      ARCH's cases instead of this machine's: those of another architecture whose drivers
      are installed here beside the machine's (multiarch), as in CI's system for arm64
  check_shaders_test.py --report FILE STATUS PAIR
      judges a report that the check printed (in FILE) and its exit status instead
      (tests/scripts/check_shaders_fresh_test.sh)"""

import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.dont_write_bytecode = True  # no cache beside the sources

import gpucases  # noqa: E402


def installed(package):
    status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package],
                            capture_output=True, text=True).stdout
    return status.endswith("install ok installed")


def release():
    for line in Path("/etc/os-release").read_text().splitlines():
        if line.startswith("VERSION_CODENAME="):
            return line.split("=", 1)[1].strip('"')
    return ""


def names(text):
    return [name.strip() for name in text.split(",") if name.strip()]


MESSAGES = "messages, each once, with the cases that gave it:"


def read_report(text):
    """The rows ({case: verdict}, in order), the messages ([(message, count, [case])], in
    order), the summary's first line, the cases it names for each verdict ({verdict: [case]})
    and any line that breaks the layout."""
    rows, messages, named, bad = {}, [], {}, []
    summary = None
    part = "rows"
    last = None  # what an indented line carries on: a message, its cases, a summary's list
    for line in text.splitlines():
        if len(line) > 100:
            bad.append(f"wider than 100 columns: {line}")
        if summary is None and re.match(r"\d+ cases:", line):
            summary, part, last = line, "summary", None
        elif part == "rows" and line == MESSAGES:
            part = "messages"
        elif part == "rows":
            if not line.startswith(" "):
                name, _, rest = line.partition(" ")
                rows[name] = rest.split(" [")[0].strip()
        elif part == "messages":
            listed = re.match(r"    (\d+) cases?: (.*)", line)
            if listed and last == "message":
                messages[-1][1:] = [int(listed.group(1)), names(listed.group(2))]
                last = "cases"
            elif line.startswith("      ") and last == "cases":
                messages[-1][2] += names(line)
            elif line.startswith("      ") and last == "message":
                messages[-1][0] += " " + line.strip()
            elif line.startswith("  ") and not line.startswith("   "):
                messages.append([line.strip(), 0, []])
                last = "message"
            elif not line.startswith(" "):
                last = None  # the note on a compiler's place in its messages
            else:
                bad.append(f"not a line of the messages: {line}")
        else:
            match = re.match(r"  ([a-z-]+): (.*)", line)
            if match:
                last = match.group(1)
                named[last] = names(match.group(2))
            elif line.startswith("    ") and last:
                named[last] += names(line)
            else:
                last = None
    return rows, [tuple(m) for m in messages], summary, named, bad


def message_failures(rows, messages):
    """What is wrong with the messages: one printed twice, a count that is not that of its
    cases, a case in two messages or in none (every verdict but ok has a message)."""
    failures = []
    texts = [message for message, _, _ in messages]
    failures += [f"printed more than once: {t}" for t in sorted(set(texts)) if texts.count(t) > 1]
    given = []
    for message, count, cases in messages:
        if count != len(cases) or not cases:
            failures.append(f"{count} cases, yet {len(cases)} named, for: {message}")
        given += cases
    twice = sorted({name for name in given if given.count(name) > 1})
    failures += [f"{name} under more than one message" for name in twice]
    unexplained = [name for name, v in rows.items() if v != "ok" and name not in given]
    failures += [f"{name}: {rows[name]}, with no message" for name in unexplained]
    failures += [f"{name}: ok, yet under a message" for name in given if rows.get(name) == "ok"]
    return failures


def main(argv):
    pair = argv[-1]
    folder = ROOT / "data" if pair == "data" else ROOT / "tests" / "shader-pairs" / pair
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          check=True).stdout.strip()
    if argv[:1] == ["--arch"]:
        arch = argv[1]
    if argv[:1] == ["--report"]:
        report, status = Path(argv[1]).read_text(encoding="utf-8"), int(argv[2])
    elif release() != "trixie" or not installed(f"mesa-drm-shim:{arch}"):
        print(f"skipped: needs Debian 13 with mesa-drm-shim:{arch}")
        return 77
    else:
        # The cases of one architecture: CI checks each in a system of its own.
        run = subprocess.run(["bash", str(ROOT / "scripts" / "check-shaders.sh"), "--arch",
                              arch, str(folder)], stdout=subprocess.PIPE, text=True)
        report, status = run.stdout, run.returncode
    print(report, end="")
    rows, messages, summary, named, failures = read_report(report)
    failures += message_failures(rows, messages)

    table = [c for c in gpucases.load() if c.arch == arch]
    if not table:
        failures.append(f"the GPU table has no case for {arch}")
    if list(rows) != [c.name for c in table]:
        failures.append(f"the cases reported are not the table's cases for {arch}")
    failures += [f"{name} failed the check itself" for name, v in rows.items()
                 if v == "check-failed"]
    # Each verdict but ok names its cases, as the rows give them.
    by_verdict = {}
    for name, v in rows.items():
        by_verdict.setdefault(v.split(" ")[0], []).append(name)
    by_verdict.pop("ok", None)
    if named != by_verdict:
        failures.append(f"the summary names {named}, the rows give {by_verdict}")

    limited = {c.name for c in table if c.limit}
    expected = gpucases.expectations(pair)
    if not expected:
        failures.append(f"no expectations of the pair {pair}")
    own = {e.what for e in expected}
    for e in expected:
        what, value, row_arch = e.what, e.value, e.arch
        if row_arch and row_arch != arch:
            continue
        if what == "exit":
            if status != int(value):
                failures.append(f"exit status {status}, not {value}")
        elif what == "message":
            # One message, printed once, that every case of the pair's * verdict gave.
            matching = [m for m in messages if re.search(value, m[0])]
            every = next((x.value for x in expected if x.what == "*"), None)
            cases = [name for name, v in rows.items() if v == every]
            if len(matching) != 1:
                failures.append(f"{len(matching)} messages match /{value}/, not one")
            elif matching[0][2] != cases:
                failures.append(f"/{value}/ names {matching[0][2]}, not the {every} {cases}")
        elif what == "summary":
            if not summary or not re.search(value, summary):
                failures.append(f'summary "{summary}" does not match /{value}/')
        elif what == "*":
            # Every case without a row of its own; one with a known limit may be out of time.
            for name, actual in rows.items():
                if name not in own and actual != value and not (
                        actual == "known-limit" and name in limited):
                    failures.append(f"{name}: {actual}, not {value}")
        else:
            case = next((c for c in gpucases.load() if c.name == what), None)
            if case is None:
                failures.append(f"{what}: not a case of the GPU table")
            elif case.arch != arch:
                print(f"not here: {what}, a case of {case.arch}")
            elif rows.get(what) != value:
                failures.append(f"{what}: {rows.get(what)}, not {value}")
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
