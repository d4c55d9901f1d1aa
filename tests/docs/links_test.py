"""Every relative link of README.md and docs/*.md names a file of the tree and, with an
#anchor, a heading of that file as GitHub names its anchors: the heading's text in lower
case, its markup gone, each space a hyphen, punctuation other than - and _ dropped, and a
heading seen before numbered -1, -2 and on. Inline links, reference definitions and HTML's
src and href count; links in code do not. Reads files only."""

import re
import tempfile
import unicodedata
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^ {0,3}#{1,6}[ \t]+(.*?)(?:[ \t]+#+)?[ \t]*$")
# [text](target) and ![alt](target): one level of brackets inside the text, which may run
# over lines; the target ends at a space (a title may follow) or the closing parenthesis.
LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
# [label]: target, a reference link's definition; src="..." and href="..." of HTML tags.
DEFINITION = re.compile(r"^ {0,3}\[[^\]]+\]:\s*<?([^\s>]+)>?", re.M)
ATTRIBUTE = re.compile(r"<[a-zA-Z][^>]*?\s(?:src|href)=\"([^\"]+)\"")
LINE_ANCHOR = re.compile(r"L\d+(-L\d+)?")


def prose(text):
    """TEXT's lines outside fenced code, each as (line number, line); code lines are blank."""
    inside = None
    lines = []
    for number, line in enumerate(text.splitlines(), 1):
        fence = FENCE.match(line)
        if fence and (inside is None or fence.group(1) == inside):
            inside = fence.group(1) if inside is None else None
            lines.append((number, ""))
        else:
            lines.append((number, "" if inside else line))
    return lines


def slug(heading):
    """The anchor GitHub gives a heading's text, before the numbering of repeats."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link is its text
    text = re.sub(r"<[^>]+>", "", text)  # HTML tags
    parts = re.split(r"(`+)(.*?)\1", text)  # code spans' text stays as it is
    plain = []
    for i, part in enumerate(parts):
        if i % 3 == 0:
            part = re.sub(r"\*+|(?<!\w)_+|_+(?!\w)", "", part)  # emphasis
            plain.append(part)
        elif i % 3 == 2:
            plain.append(part)
    text = "".join(plain).strip().lower()
    kept = "".join(c for c in text if c in " -_" or unicodedata.category(c)[0] in "LNM")
    return kept.replace(" ", "-")


def anchors(text):
    """Every anchor of TEXT's headings, repeats numbered as GitHub numbers them."""
    seen = {}
    found = set()
    for _, line in prose(text):
        heading = HEADING.match(line)
        if not heading:
            continue
        base = slug(heading.group(1))
        name = base
        while name in found:
            seen[base] = seen.get(base, 0) + 1
            name = f"{base}-{seen[base]}"
        found.add(name)
    return found


def links(text):
    """(line number, target) of each link of TEXT outside code."""
    lines = prose(text)
    joined = "\n".join(line for _, line in lines)
    # Code spans hold no links; keep their line breaks so that line numbers stay.
    joined = re.sub(r"(`+)(?:(?!\1).|\n(?!\s*\n))*?\1",
                    lambda m: "\n" * m.group(0).count("\n"), joined)
    joined = re.sub(r"<!--.*?-->", lambda m: "\n" * m.group(0).count("\n"), joined, flags=re.S)
    # An indented code block (after a blank line, not in a list) holds no links either.
    joined = re.sub(r"(?m)(?<=\n\n)(?: {4}.*\n?)+",
                    lambda m: "\n" * m.group(0).count("\n"), joined)
    found = [m for pattern in (LINK, DEFINITION, ATTRIBUTE) for m in pattern.finditer(joined)]
    return [(joined.count("\n", 0, m.start()) + 1, m.group(1))
            for m in sorted(found, key=lambda m: m.start())]


def broken_links(root, documents):
    """'FILE:LINE: TARGET: why' for each relative link of DOCUMENTS (paths under ROOT) that
    names no file, a file outside ROOT, or an anchor that its file has no heading for."""
    root = root.resolve()
    broken = []
    for document in documents:
        source = root / document
        for number, target in links(source.read_text(encoding="utf-8")):
            if re.match(r"[a-z][a-z0-9+.-]*:", target, re.I):  # https:, mailto: and the like
                continue
            path, _, anchor = target.partition("#")
            where = f"{document}:{number}: {target}"
            named = (source.parent / path).resolve() if path else source
            if not named.is_relative_to(root):
                broken.append(f"{where}: outside the tree")
            elif not named.exists():
                broken.append(f"{where}: no such file")
            elif not anchor:
                continue
            elif named.suffix != ".md":
                if not LINE_ANCHOR.fullmatch(anchor):
                    broken.append(f"{where}: an anchor in a file that is not Markdown")
            elif anchor not in anchors(named.read_text(encoding="utf-8")):
                broken.append(f"{where}: no such heading")
    return broken


def documents(root):
    return ["README.md"] + sorted(str(p.relative_to(root)) for p in (root / "docs").glob("*.md"))


class Anchors(unittest.TestCase):
    def test_a_headings_anchor_as_github_makes_it(self):
        cases = [
            ("Tests and CI", "tests-and-ci"),
            ("`test.sh`", "testsh"),
            ("`test-gpu-drivers.sh`: the GPU driver suite",
             "test-gpu-driverssh-the-gpu-driver-suite"),
            ("Fresh Debian systems, and what they see", "fresh-debian-systems-and-what-they-see"),
            ("One frame, from the calls to each GPU's code",
             "one-frame-from-the-calls-to-each-gpus-code"),
            ("On arm64, under qemu-user", "on-arm64-under-qemu-user"),
            ("**Bold** and *emphasis*, __too__", "bold-and-emphasis-too"),
            ("`snake_case` and word_with_underscores", "snake_case-and-word_with_underscores"),
            ("A [linked](other.md#x) word", "a-linked-word"),
            ("Two  spaces - and a dash", "two--spaces---and-a-dash"),
            ("ARB vs GL 2.0 (the names)", "arb-vs-gl-20-the-names"),
            ("Débuts × ends: “quoted”?", "débuts--ends-quoted"),
        ]
        for heading, anchor in cases:
            with self.subTest(heading):
                self.assertEqual(slug(heading), anchor)

    def test_repeated_headings_are_numbered_and_code_holds_none(self):
        text = ("# Results\n\n## Results\n\n```sh\n# Results\n```\n\n### Results ##\n"
                "    # code\n## Closing hashes ###\n")
        self.assertEqual(anchors(text), {"results", "results-1", "results-2", "closing-hashes"})


class BrokenLinks(unittest.TestCase):
    """The check on a tree made up for it: each kind of fault found, and nothing else."""

    def test_each_kind_of_broken_link_and_none_of_the_good_ones(self):
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            (root / "docs").mkdir()
            (root / "LICENSE").write_text("text\n")
            (root / "README.md").write_text(
                "# Top\n\n## The `run.sh` way\n\n"
                "[ok](docs/a.md) [ok](docs/a.md#part-one) [ok](#the-runsh-way)\n"
                "![ok](LICENSE) [ok](LICENSE#L3) [ok](https://example.invalid/x#y)\n"
                "[missing file](docs/b.md) [missing heading](docs/a.md#part-two)\n"
                "[a text over\ntwo lines](#nowhere) [not Markdown](LICENSE#part)\n"
                "`[in code](docs/none.md)` and <!-- [in a comment](none.md) -->\n"
                "```\n[in a fence](docs/none.md)\n```\n"
                "[outside](../elsewhere.md) [titled](docs/a.md \"a title\")\n"
                "\n[defined]: docs/c.md\n[defined too]: <docs/a.md#part-one>\n"
                "<img src=\"docs/d.png\" alt=\"x\"> <a href=\"#top\">ok</a>\n"
                "\n    [in an indented block](docs/none.md)\n")
            (root / "docs" / "a.md").write_text(
                "# A\n\n## Part one\n\n[ok](../README.md#top) [back](../README.md#part-one)\n")
            self.assertEqual(broken_links(root, ["README.md", "docs/a.md"]), [
                "README.md:7: docs/b.md: no such file",
                "README.md:7: docs/a.md#part-two: no such heading",
                "README.md:8: #nowhere: no such heading",
                "README.md:9: LICENSE#part: an anchor in a file that is not Markdown",
                "README.md:14: ../elsewhere.md: outside the tree",
                "README.md:16: docs/c.md: no such file",
                "README.md:18: docs/d.png: no such file",
                "docs/a.md:5: ../README.md#part-one: no such heading",
            ])


class TheDocs(unittest.TestCase):
    def test_every_relative_link_names_a_file_and_heading_that_exist(self):
        names = documents(ROOT)
        self.assertIn("docs/testing.md", names)
        self.assertEqual(broken_links(ROOT, names), [])


if __name__ == "__main__":
    unittest.main()
