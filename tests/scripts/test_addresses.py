"""scripts/addresses.py on a small tree of docs: reading the table, finding
the docs that do not name an address, writing a new one into them, and the
sentences that say what is still a placeholder or unpublished."""
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
# A public key with a subkey: its fingerprint, then the subkey's.
KEY = "974A1339CEA4E401CD60432A1CB32E57061FD003"
SUBKEY = "185262C65A9AD4D2B375853570D622CA5A06F3BF"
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
        os.makedirs(os.path.join(top, "keys"))
        with open(os.path.join(top, addresses.TABLE), "w") as stream:
            stream.write(TABLE)
        table = addresses.parse(TABLE)
        for path in addresses.DOCS:
            with open(os.path.join(top, path), "w") as stream:
                stream.write(" ".join(table[name] for name, paths in addresses.NAMED_IN.items() if path in paths))
        for path, about, until, after in addresses.SENTENCES:
            with open(os.path.join(top, path), "a") as stream:
                stream.write(f"\n\nAbove.\n{' '.join(until.split())} Below.\n")
        with open(os.path.join(top, "README.md"), "a") as stream:
            stream.write("\n```sh\nfingerprints=none-published-yet\n```\n")
        return top

    def add_key(self, top):
        shutil.copy(os.path.join(HERE, "fixtures", "keys", f"{KEY}.asc"), os.path.join(top, "keys"))

    def read(self, top, path):
        with open(os.path.join(top, path)) as stream:
            return stream.read()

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

    @unittest.skipIf(shutil.which("gpg") is None, "needs gpg, not installed here")
    def test_the_sentences_say_what_is_set_once_the_addresses_and_a_key_are(self):
        top = self.tree()
        self.assertEqual(addresses.problems(top), [])
        before = addresses.parse(TABLE)
        after = {"repository": "https://example.org/apt", "releases": "https://example.org/releases",
                 "source": "https://example.org/p.git", "maintainer": "the developers <dev@example.org>"}
        with open(os.path.join(top, addresses.TABLE), "w") as stream:
            stream.write(addresses.with_rows(TABLE, after))
        self.add_key(top)
        self.assertNotEqual(addresses.problems(top), [])
        addresses.apply(before, after, top)
        texts = {path: self.read(top, path) for path in ("README.md", "SECURITY.md", "keys/README.md")}
        for path, text in texts.items():
            with self.subTest(path):
                for words in ("placeholder", "published yet", ".invalid", "none-published"):
                    self.assertNotIn(words, text)
        self.assertIn(f'\nfingerprints="{SUBKEY} {KEY}"\n', texts["README.md"])
        self.assertIn("Above.\nThe README's\n`fingerprints=` line names each of them. Below.", texts["keys/README.md"])
        self.assertEqual(addresses.problems(top), [])
        self.assertEqual(addresses.apply(before, after, top), [])

    @unittest.skipIf(shutil.which("gpg") is None, "needs gpg, not installed here")
    def test_a_fingerprints_line_or_a_sentence_left_as_it_was_is_named(self):
        top = self.tree()
        self.add_key(top)
        line = f'"{SUBKEY} {KEY}"'
        self.assertEqual(addresses.problems(top),
                         [f"README.md's fingerprints= line is none-published-yet, not that of keys/: {line}"])
        readme = self.read(top, "README.md").replace("none-published-yet\n```", f"{line}\n```")
        with open(os.path.join(top, "README.md"), "w") as stream:
            stream.write(readme)
        self.assertEqual([problem.split(" does not say ")[0] for problem in addresses.problems(top)],
                         ["README.md", "keys/README.md"])
        self.assertEqual(addresses.apply(addresses.parse(TABLE), addresses.parse(TABLE), top),
                         ["README.md", "keys/README.md"])
        self.assertEqual(addresses.problems(top), [])

    def test_an_address_that_cannot_be_set_is_refused(self):
        for name, given, reason in [
            ("a placeholder", {"source": "https://src.b.invalid/p.git"}, "is a placeholder under .invalid"),
            ("an unknown name", {"mirror": "https://m.example.org"}, "not an address of the project"),
            ("an empty one", {"source": " "}, "not an address of the project"),
        ]:
            with self.subTest(name):
                with self.assertRaises(addresses.Malformed) as malformed:
                    addresses.with_rows(TABLE, given)
                self.assertIn(reason, str(malformed.exception))
        self.assertEqual(addresses.parse(addresses.with_rows(TABLE, {"source": "https://example.org/p.git"}))["source"],
                         "https://example.org/p.git")


if __name__ == "__main__":
    unittest.main()
