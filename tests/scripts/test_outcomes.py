"""The table of what the check of a release can end with
(release_tool/outcomes.py) against doc/checking.md, which tells each by
its phrase in italics, against the code that says each, and against the
tables of the tests that make each happen: this directory's test_check
and continuous integration's .ci/verify_outcomes.py."""
import ast
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "scripts"))
sys.path.insert(0, os.path.join(TOP, ".ci"))
sys.path.insert(0, os.path.join(TOP, ".ci", "shared"))
from release_tool import docblocks, outcomes, util  # noqa: E402
import test_check  # noqa: E402
import verify_outcomes  # noqa: E402

DOC = "doc/checking.md"
# The modules that say the check's refusals and outcomes.
SAYERS = ["scripts/release_tool/check.py", "scripts/release_tool/sums.py", "scripts/release_tool/record.py"]
ITALICS = re.compile(r"(?<![*\w])\*([^*\s](?:[^*]*[^*\s])?)\*(?![*\w])")
STATUS = re.compile(r"\bstatus ([0-9]+)")


def read(path):
    with open(os.path.join(TOP, path), encoding="utf-8") as stream:
        return stream.read()


def blocks(text):
    """The paragraphs and list items of the Markdown TEXT but its fenced
    blocks and code spans, each with its white space folded, and with each
    the paragraph that leads its list (None for a paragraph)."""
    text = docblocks.prose(DOC, text)
    text = re.sub(r"`[^`\n]*`", "``", text)
    found, lead = [], None
    for paragraph in re.split(r"\n[ \t]*\n", text):
        if paragraph.startswith("- "):
            found += [(" ".join(item.split()), lead) for item in re.split(r"^- ", paragraph, flags=re.M)[1:]]
        else:
            lead = " ".join(paragraph.split())
            found.append((lead, None))
    return found


def statuses(text):
    return {int(number) for number in STATUS.findall(text or "")}


class Doc(unittest.TestCase):
    def test_the_doc_tells_each_entry_and_no_other_in_italics(self):
        told = {phrase for block, _ in blocks(read(DOC)) for phrase in ITALICS.findall(block)}
        table = {entry.doc for entry in outcomes.ALL}
        self.assertEqual(sorted(table - told), [], f"entries that {DOC} does not tell in italics")
        self.assertEqual(sorted(told - table), [], f"phrases in italics of {DOC} that no entry has")

    def test_each_phrase_stands_with_the_status_of_its_entries(self):
        for block, lead in blocks(read(DOC)):
            phrases = ITALICS.findall(block)
            if phrases:
                with self.subTest(block[:60]):
                    stated = statuses(block) or statuses(lead)
                    self.assertEqual(stated, {entry.status for entry in outcomes.ALL if entry.doc in phrases})

    def test_the_doc_names_the_statuses_of_the_table_and_no_other(self):
        table = {entry.status for entry in outcomes.ALL}
        self.assertEqual(table, {util.OK, util.DIFFERS, util.REFUSED, util.FAILED})
        self.assertEqual(statuses(read(DOC)), table)

    def test_the_docs_example_lines_of_files_are_outcomes(self):
        shown = [line for block in docblocks.fences(DOC, read(DOC)) if block.kind == "text"
                 for line in block.text.splitlines() if re.match(r"program[-_]", line)]
        self.assertTrue(shown)
        for line in shown:
            with self.subTest(line):
                self.assertTrue(any(entry.made(line) for entry in outcomes.ALL if entry.status != util.REFUSED))


class Code(unittest.TestCase):
    def test_the_check_says_no_refusal_but_through_the_table(self):
        for path in SAYERS:
            for node in ast.walk(ast.parse(read(path))):
                if isinstance(node, ast.Call) and getattr(node.func, "id", getattr(node.func, "attr", "")) in (
                        "Refused", "Stop") and node.args:
                    with self.subTest(f"{path}:{node.lineno}"):
                        self.assertNotIsInstance(node.args[0], (ast.Constant, ast.JoinedStr, ast.BinOp))

    def test_an_entry_makes_its_lines_and_not_its_neighbours(self):
        self.assertTrue(outcomes.MATCHES.made("program-1.0.0.tar.gz: matches"))
        self.assertFalse(outcomes.MATCHES.made("program-1.0.0.tar.gz: matches SHA256SUMS, not in the folder"))
        self.assertTrue(outcomes.CHANGES.made(outcomes.CHANGES(changes=" M a\n M b")))
        self.assertFalse(outcomes.SUMS_TWICE.made("SHA256SUMS line 2: not a plain file name: x"))

    def test_a_refusal_stops_with_status_2_and_an_outcome_with_its_own(self):
        self.assertIsInstance(outcomes.NO_SUMS.stop(), util.Refused)
        self.assertEqual(outcomes.NO_SUMS.stop().status, util.REFUSED)
        failed = outcomes.REBUILD_FAILED.stop(why="the build failed")
        self.assertNotIsInstance(failed, util.Refused)
        self.assertEqual((str(failed), failed.status), ("the rebuild failed: the build failed", util.FAILED))


class Tests(unittest.TestCase):
    def test_each_entry_is_made_to_happen_by_a_row_of_a_tests_table(self):
        made = ({row[3] for row in test_check.HOSTILE} | {row[3] for row in test_check.STOPS}
                | {row[3] for row in test_check.TARBALLS}
                | {entry for row in test_check.OUTCOMES for entry, _ in row[4]} | {test_check.ENTRY_REFUSAL}
                | {row[3] for row in verify_outcomes.OUTCOMES}
                | {entry for entry, _ in verify_outcomes.TREES.values()})
        self.assertEqual([entry.text for entry in outcomes.ALL if entry not in made], [])


if __name__ == "__main__":
    unittest.main()
