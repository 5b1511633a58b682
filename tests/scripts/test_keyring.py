"""scripts/keyring-package (the release tool's keyring module): the key
files it refuses, with their reasons, and the package it builds of keys
made for the test."""
import os
import re
import subprocess
import tempfile
import unittest
import unittest.mock

import scratch
from release_tool import keyring, util


@scratch.needs("gpg", "gpg-agent", "gpgconf", "dpkg-deb")
class KeyringPackage(scratch.KeysCase):
    def setUp(self):
        super().setUp()
        self.a, self.b = self.keys.fingerprints
        self.out = os.path.join(self.work, "out")
        os.mkdir(self.out)

    def folder(self, files):
        """A folder of key files: FILES by name."""
        folder = tempfile.mkdtemp(dir=self.work)
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as stream:
                stream.write(data)
        return folder

    def test_each_folder_that_is_not_public_keys_under_their_names_is_refused(self):
        a, b = self.a, self.b
        cases = [
            ("a secret key", {f"{a}.asc": self.keys.secret(a)}, f"{a}.asc is not one public key with that "
             f"fingerprint (it holds: sec {a})"),
            ("two keys", {f"{a}.asc": self.keys.public(a, b)}, f"(it holds: pub pub {a})"),
            ("another key's fingerprint", {f"{a}.asc": self.keys.public(b)}, f"(it holds: pub {b})"),
            ("no key at all", {f"{a}.asc": b"not a key\n"}, "(it holds: nothing)"),
            ("an empty folder", {}, "holds no public key (<fingerprint>.asc)"),
            ("keys, but not as <fingerprint>.asc", {f"{a}.pub": self.keys.public(a)}, "holds no public key"),
            ("one good key, one refused", {f"{a}.asc": self.keys.public(a), f"{b}.asc": self.keys.public(a)},
             f"{b}.asc is not one public key with that fingerprint (it holds: pub {a})"),
            # near misses of the file's name, which a case-blind, prefix or suffix match would take
            ("the fingerprint in lower case", {f"{a.lower()}.asc": self.keys.public(a)},
             f"{a.lower()}.asc is not one public key with that fingerprint (it holds: pub {a})"),
            ("the key's long id", {f"{a[-16:]}.asc": self.keys.public(a)},
             f"{a[-16:]}.asc is not one public key with that fingerprint (it holds: pub {a})"),
            ("the fingerprint but its last digit", {f"{a[:-1]}.asc": self.keys.public(a)},
             f"{a[:-1]}.asc is not one public key with that fingerprint (it holds: pub {a})"),
            ("a name that ends in capitals", {f"{a}.ASC": self.keys.public(a)}, "holds no public key"),
        ]
        for what, files, message in cases:
            with self.subTest(what):
                with self.assertRaises(util.Refused) as caught:
                    keyring.build(self.out, "1.0.0", self.folder(files), 0)
                self.assertEqual(caught.exception.status, util.REFUSED)
                self.assertIn(message, str(caught.exception))
                self.assertEqual(os.listdir(self.out), [])

    def test_the_package_holds_the_keys_in_the_order_of_their_names(self):
        folder = self.keys.folder(self.work, self.a, self.b)
        path, fingerprints, data = keyring.build(self.out, "1.2.3", folder, 1797897600)
        self.assertEqual(os.path.basename(path), "program-archive-keyring_1.2.3_all.deb")
        self.assertEqual(fingerprints, sorted([self.a, self.b]))
        self.assertEqual(data, b"".join(scratch.gpg("--dearmor", input=self.keys.public(fingerprint))
                                        for fingerprint in fingerprints))
        fields = subprocess.run(["dpkg-deb", "--field", path, "Package", "Version", "Architecture"], check=True,
                                capture_output=True, text=True).stdout
        self.assertEqual(fields, "Package: program-archive-keyring\nVersion: 1.2.3\nArchitecture: all\n")
        tree = os.path.join(self.work, "tree")
        subprocess.run(["dpkg-deb", "--extract", path, tree], check=True)
        with open(os.path.join(tree, "usr/share/keyrings", keyring.KEYRING), "rb") as stream:
            self.assertEqual(stream.read(), data)

    def test_the_same_keys_version_and_time_give_the_same_bytes_under_any_umask(self):
        folder = self.keys.folder(self.work, self.a)
        made = []
        for mask in (0o022, 0o077):
            out = tempfile.mkdtemp(dir=self.work)
            old = os.umask(mask)
            try:
                path, _, _ = keyring.build(out, "1.0.0", folder, 86400)
            finally:
                os.umask(old)
            with open(path, "rb") as stream:
                made.append(stream.read())
        self.assertEqual(made[0], made[1])


class Texts(unittest.TestCase):
    def test_the_changelog_lists_the_fingerprints_and_the_date_as_date_r_writes_it(self):
        self.assertEqual(keyring.changelog_text("2.0", ["AB", "CD"], "m <m@program.invalid>", 1797897600),
                         "program-archive-keyring (2.0) unstable; urgency=medium\n\n"
                         "  * The signing keys, by fingerprint:\n    AB\n    CD\n\n"
                         " -- m <m@program.invalid>  Tue, 22 Dec 2026 00:00:00 +0000\n")

    def test_source_date_epoch_is_required_as_seconds(self):
        for value in ("", "soon", "-1"):
            with self.subTest(value=value), self.assertRaises(util.Stop) as caught:
                keyring.epoch_of({"SOURCE_DATE_EPOCH": value} if value else {})
            self.assertIn("SOURCE_DATE_EPOCH", str(caught.exception))
        self.assertEqual(keyring.epoch_of({"SOURCE_DATE_EPOCH": "86400"}), 86400)


@scratch.needs("gpg", "gpg-agent", "gpgconf", "dpkg-deb")
class Maintainer(scratch.KeysCase):
    def test_the_package_names_the_maintainer_of_the_addresses_table(self):
        # A tree whose table names another maintainer than this one's.
        top = os.path.join(self.work, "top")
        os.makedirs(os.path.join(top, "cmake"))
        for name in ("LICENSE", "cmake/addresses.txt"):
            with open(os.path.join(keyring.project.TOP, name), encoding="utf-8") as stream:
                text = stream.read()
            with open(os.path.join(top, name), "w", encoding="utf-8") as stream:
                stream.write(re.sub(r"(?m)^maintainer .*$", "maintainer  Someone Else <else@program.invalid>", text))
        out = os.path.join(self.work, "out")
        os.mkdir(out)
        with unittest.mock.patch.object(keyring.project, "TOP", top):
            path, _, _ = keyring.build(out, "1.0.0", self.keys.folder(self.work, self.keys.fingerprints[0]), 0)
        fields = subprocess.run(["dpkg-deb", "--field", path, "Maintainer"], check=True, capture_output=True,
                                text=True).stdout
        self.assertEqual(fields, "Someone Else <else@program.invalid>\n")
        tree = os.path.join(self.work, "tree")
        subprocess.run(["dpkg-deb", "--extract", path, tree], check=True)
        changelog = subprocess.run(["zcat", os.path.join(tree, "usr/share/doc", keyring.NAME, "changelog.gz")],
                                   check=True, capture_output=True, text=True).stdout
        self.assertIn("\n -- Someone Else <else@program.invalid>  ", changelog)


if __name__ == "__main__":
    unittest.main()
