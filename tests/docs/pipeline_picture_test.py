"""The README's pipeline picture: the committed docs/pipeline.svg is what
scripts/pipeline-picture.sh makes of docs/pipeline.dot (its nodes, edges, clusters and their
texts, which stay the same from one graphviz release to the next, where the drawing's
coordinates and fonts do not), every call and name that it shows is the program's (src/,
data/) or stands in the recording of its calls (tests/trace/lumadel.dump), and its path
gives the recorded calls in the order the program makes them."""

import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

sys.dont_write_bytecode = True  # no cache beside the sources
ROOT = Path(__file__).resolve().parents[2]
SVG = "{http://www.w3.org/2000/svg}"


def shapes(svg_text):
    """The picture's nodes, edges and clusters, sorted: (kind, title, (its texts...))."""
    found = []
    for group in ElementTree.fromstring(svg_text).iter(SVG + "g"):
        kind = group.get("class")
        if kind not in ("node", "edge", "cluster"):
            continue
        title = group.find(SVG + "title").text
        texts = tuple(" ".join(text.itertext()).strip() for text in group.iter(SVG + "text"))
        found.append((kind, title, texts))
    return sorted(found)


def code_words(text):
    """The words of TEXT that name code: a call, or a name with an underscore, a capital
    after a small letter, or a file's extension."""
    words = []
    for word, call in re.findall(r"([A-Za-z_][A-Za-z0-9_.\-]*)(\(?)", text):
        word = word.rstrip(".")
        if call or "_" in word or re.search(r"[a-z][A-Z]", word) or word.endswith(".txt"):
            words.append(word)
    return words


def path(svg_text):
    """The texts of the picture's nodes along its edges, from the node that no edge enters,
    each node once."""
    found = shapes(svg_text)
    texts = {title: texts for kind, title, texts in found if kind == "node"}
    after = {}
    for kind, title, _ in found:
        if kind == "edge":
            tail, head = title.split("->")
            after.setdefault(tail, []).append(head)
    entered = {head for heads in after.values() for head in heads}
    node = next(title for title in texts if title not in entered)
    seen = []
    while node is not None and node not in seen:
        seen.append(node)
        node = next((head for head in after.get(node, []) if head not in seen), None)
    return [texts[node] for node in seen]


def known_text():
    """What the program and its recording hold: the sources, the shaders and the dump."""
    paths = sorted((ROOT / "src").iterdir()) + sorted((ROOT / "data").glob("*.txt"))
    paths.append(ROOT / "tests" / "trace" / "lumadel.dump")
    return "\n".join(path.read_text(encoding="utf-8") for path in paths)


class PipelinePicture(unittest.TestCase):
    committed = (ROOT / "docs" / "pipeline.svg").read_text(encoding="utf-8")

    def test_the_committed_picture_is_what_its_source_makes(self):
        with tempfile.TemporaryDirectory() as folder:
            made = Path(folder) / "pipeline.svg"
            subprocess.run(["bash", str(ROOT / "scripts" / "pipeline-picture.sh"), str(made)],
                           check=True, stdout=subprocess.DEVNULL)
            fresh = made.read_text(encoding="utf-8")
        self.assertTrue(shapes(fresh), "the source makes a picture without nodes")
        self.assertEqual(shapes(self.committed), shapes(fresh))

    def test_every_call_and_name_it_shows_is_the_programs(self):
        known = known_text()
        shown = [text for _, _, texts in shapes(self.committed) for text in texts]
        words = [word for text in shown for word in code_words(text)]
        self.assertIn("glUseProgramObjectARB", words)
        for word in words:
            with self.subTest(word):
                found = re.search(r"(?<![\w.])" + re.escape(word) + r"(?![\w.])", known)
                self.assertTrue(found, f"{word} is neither in src/, data/ nor the recording")
        # A line that shows a statement shows it as the shader holds it.
        for text in shown:
            if " = " in text:
                with self.subTest(text):
                    self.assertTrue(text in known, f"no shader holds {text!r}")

    def test_its_calls_come_in_the_order_of_the_recording(self):
        # Each call on the path that the recording holds, by its first place there.
        dump = (ROOT / "tests" / "trace" / "lumadel.dump").read_text(encoding="utf-8")
        places = []
        for texts in path(self.committed):
            for word in code_words(" ".join(texts)):
                place = re.search(rf"^\d+ {re.escape(word)}\(", dump, re.M)
                if word.startswith("gl") and place:
                    places.append((place.start(), word))
        self.assertGreater(len(places), 5, "the path shows few calls that the recording holds")
        self.assertEqual([word for _, word in sorted(places)], [word for _, word in places])


if __name__ == "__main__":
    unittest.main()
