""".ci/doc_parts.py on small docs: which blocks make which part, byte for byte."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import doc_parts  # noqa: E402

DOC = """# Title

```sh
first &&
second \\
    --more
```

```text
# not a heading
```

#### Carries on

```sh
third
```

## Other

1. A step:

   ```sh
   step &&
       more
   ```

Text.

```sh
if a; then
    b
fi
```
"""


class Parts(unittest.TestCase):
    def test_blocks_under_a_heading_make_one_part_as_written(self):
        self.assertEqual(doc_parts.parts("doc.md", DOC), [
            ("# Title", ["first &&\nsecond \\\n    --more\n", "third\n"]),
            ("## Other", ["step &&\n    more\n", "if a; then\n    b\nfi\n"]),
        ])

    def test_malformed_docs_are_refused(self):
        for name, text, reason in [
            ("another kind of block", "# A\n```python\nx\n```\n", "doc.md:2: a block neither of commands"),
            ("a block never closed", "# A\n```sh\nx\n", "a block that is never closed"),
            ("a line outside the indentation", "# A\n  ```sh\n x\n  ```\n", "doc.md:3: a line of a block outside"),
        ]:
            with self.subTest(name):
                with self.assertRaises(doc_parts.Malformed) as malformed:
                    doc_parts.parts("doc.md", text)
                self.assertIn(reason, str(malformed.exception))

    def test_each_block_is_written_in_a_file_of_its_own(self):
        scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, scratch)
        doc = os.path.join(scratch, "doc.md")
        with open(doc, "w") as stream:
            stream.write(DOC)
        out = os.path.join(scratch, "parts")
        doc_parts.write(out, [doc])
        self.assertEqual(sorted(os.listdir(out)), ["01", "02"])
        self.assertEqual(sorted(os.listdir(os.path.join(out, "01"))), ["01.sh", "02.sh", "heading"])
        with open(os.path.join(out, "01", "heading")) as stream:
            self.assertEqual(stream.read(), f"# Title\n{doc}\n")
        with self.assertRaises(doc_parts.Malformed):
            doc_parts.write(os.path.join(scratch, "twice"), [doc, doc])


class Values(unittest.TestCase):
    def test_a_readers_value_lines_take_the_values_given(self):
        block = ("version=1.0.1\nkey=YOUR-KEY\nversion=$(sed x) &&\necho version=1 key=2\nsite=/srv\n"
                 'who="a b <c@d>"\nwho="$who"\n')
        self.assertEqual(doc_parts.with_values(block, {"version": "2.0.0", "key": "ABC", "who": "e f <g@h>"}),
                         "version=2.0.0\nkey=ABC\nversion=$(sed x) &&\necho version=1 key=2\nsite=/srv\n"
                         'who="e f <g@h>"\nwho="$who"\n')


if __name__ == "__main__":
    unittest.main()
