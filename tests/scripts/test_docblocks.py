"""The docs' fenced blocks as the release tool's docblocks module reads
them (.ci/shared/test_doc_parts.py holds the parts that CI follows): every
block with its kind, the prose around them, and a value of several words."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from release_tool import docblocks  # noqa: E402

DOC = """# Title
Prose.
```sh
ls
```
More prose.

1. A step:

   ```text
   program-1.0.0.tar.gz: matches
    indented further
   ```
"""


class Blocks(unittest.TestCase):
    def test_every_block_is_taken_with_its_kind_and_place(self):
        self.assertEqual(docblocks.fences("doc.md", DOC), [
            docblocks.Block("# Title", "sh", "ls\n", 3, 5),
            docblocks.Block("# Title", "text", "program-1.0.0.tar.gz: matches\n indented further\n", 10, 13)])

    def test_the_prose_keeps_its_paragraphs_apart_where_a_block_was(self):
        self.assertEqual(docblocks.prose("doc.md", DOC), "# Title\nProse.\n\nMore prose.\n\n1. A step:\n\n\n")

    def test_a_value_of_several_words_is_quoted_where_its_line_was_not(self):
        for line, value, written in [
            ("fingerprints=none-published-yet\n", "AB CD", 'fingerprints="AB CD"\n'),
            ("fingerprints=none-published-yet\n", "AB", "fingerprints=AB\n"),
            ('fingerprints="none"\n', "AB", 'fingerprints="AB"\n'),
            ("site=/srv\n", "/a;b", 'site="/a;b"\n'),
        ]:
            with self.subTest(line=line, value=value):
                name = line.split("=")[0]
                self.assertEqual(docblocks.with_values(line, {name: value}), written)

    def test_a_setting_is_read_as_written_and_as_the_shell_reads_it_and_rewritten_as_one_word(self):
        text = 'Intro\nfingerprints="AB CD"\nsite=/srv\n'
        self.assertEqual(docblocks.settings_of(text, "fingerprints"), ['"AB CD"'])
        self.assertEqual(docblocks.values_of(text, "fingerprints"), ["AB CD"])
        self.assertEqual(docblocks.settings_of(text, "key"), [])
        for value, line in [("AB", "fingerprints=AB"), ("AB CD EF", 'fingerprints="AB CD EF"')]:
            with self.subTest(value):
                self.assertEqual(docblocks.with_setting(text, "fingerprints", value), f"Intro\n{line}\nsite=/srv\n")
