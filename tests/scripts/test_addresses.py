"""scripts/addresses.py on a small tree of docs: reading the table, finding
the docs that do not name an address, and writing a new one into them."""
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import addresses  # noqa: E402

TABLE = """# comment
repository  https://a.invalid/apt
releases    https://a.invalid/releases
source      https://src.a.invalid/p.git
maintainer  the developers <dev@a.invalid>
"""


class Addresses(unittest.TestCase):
    def tree(self):
        top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, top)
        os.makedirs(os.path.join(top, "cmake"))
        os.makedirs(os.path.join(top, "doc"))
        with open(os.path.join(top, addresses.TABLE), "w") as stream:
            stream.write(TABLE)
        table = addresses.parse(TABLE)
        for path in addresses.DOCS:
            with open(os.path.join(top, path), "w") as stream:
                stream.write(" ".join(table[name] for name, paths in addresses.NAMED_IN.items() if path in paths))
        return top

    def test_malformed_tables_are_refused(self):
        for name, text, reason in [
            ("an unknown name", TABLE + "mirror https://m.invalid\n", "line 6: not an address of the project"),
            ("a name twice", TABLE + "source https://other.invalid\n", "line 6"),
            ("a name without its address", TABLE.replace("  https://src.a.invalid/p.git", ""), "line 4"),
            ("a name missing", TABLE.replace("releases", "#"), "lacks releases"),
        ]:
            with self.subTest(name):
                with self.assertRaises(addresses.Malformed) as malformed:
                    addresses.parse(text)
                self.assertIn(reason, str(malformed.exception))

    def test_a_doc_that_does_not_name_an_address_is_named(self):
        top = self.tree()
        self.assertEqual(addresses.unnamed(top), [])
        with open(os.path.join(top, "SECURITY.md"), "w") as stream:
            stream.write("https://src.a.invalid/p.git and dev@a.invalid alone")
        self.assertEqual(addresses.unnamed(top), [("SECURITY.md", "maintainer", "the developers <dev@a.invalid>")])

    def test_a_new_address_is_written_wherever_the_docs_name_the_old_one(self):
        top = self.tree()
        before = addresses.parse(TABLE)
        after = dict(before, releases="https://files.example.org/program")
        with open(os.path.join(top, addresses.TABLE), "w") as stream:
            stream.write(TABLE.replace(before["releases"], after["releases"]))
        self.assertEqual(addresses.unnamed(top)[0][1], "releases")
        self.assertEqual(addresses.apply(before, after, top), ["README.md", "doc/checking.md", "doc/releasing.md"])
        self.assertEqual(addresses.unnamed(top), [])


if __name__ == "__main__":
    unittest.main()
