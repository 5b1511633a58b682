"""The judgements of the keys stage's outcomes (.ci/stages/keys/key_outcomes.py)."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import key_outcomes  # noqa: E402

A = "A" * 40
B = "B" * 64
S = "C" * 40


class Outcomes(unittest.TestCase):
    def test_the_readmes_fingerprints_are_those_of_keys(self):
        cases = [
            ("none published, none there", "none-published-yet", [], None),
            ("one of each", A, [A], None),
            ("two, in order", f"{A} {B}", [B, A], None),
            ("two, quoted as the README sets them", f'"{A} {B}"', [B, A], None),
            ("a key and its subkey", f"{A} {S}", [S, A], None),
            ("none published, one there", "none-published-yet", [A],
             f"the README's fingerprints are none-published-yet, and keys/ holds {A}"),
            ("one published, none there", A, [], f"the README's fingerprints are {A}, and keys/ holds none"),
            ("another order", f"{B} {A}", [A, B],
             f"the README's fingerprints are {B} {A}, and keys/ holds {A} {B}"),
            ("a subkey left out", A, [A, S], f"the README's fingerprints are {A}, and keys/ holds {A} {S}"),
            ("another order, quoted", f'"{B} {A}"', [A, B],
             f"the README's fingerprints are \"{B} {A}\", and keys/ holds {A} {B}"),
        ]
        for name, line, listed, problem in cases:
            with self.subTest(name):
                readme = f"Intro\nfingerprints={line}\nmore\n"
                self.assertEqual(key_outcomes.fingerprints_problem(readme, listed), problem)
        self.assertIsNotNone(key_outcomes.fingerprints_problem("no line\n", []))

    @unittest.skipUnless(shutil.which("gpg"), "gpg is needed")
    def test_the_published_fingerprints_are_those_of_the_keys_and_their_subkeys(self):
        with tempfile.TemporaryDirectory() as home:
            gpg = ["gpg", "--batch", "--quiet", "--homedir", home, "--passphrase", "", "--pinentry-mode", "loopback"]
            subprocess.run([*gpg, "--quick-gen-key", "ci <ci@program.invalid>", "ed25519", "sign", "never"],
                           stderr=subprocess.DEVNULL, check=True)
            listed = subprocess.run([*gpg, "--with-colons", "--list-keys"], stdout=subprocess.PIPE, text=True).stdout
            key = next(line.split(":")[9] for line in listed.splitlines() if line.startswith("fpr:"))
            subprocess.run([*gpg, "--quick-add-key", key, "cv25519", "encr", "never"], check=True)
            listed = subprocess.run([*gpg, "--with-colons", "--list-keys"], stdout=subprocess.PIPE, text=True).stdout
            both = [line.split(":")[9] for line in listed.splitlines() if line.startswith("fpr:")]
            keys = os.path.join(home, "keys", "more")
            os.makedirs(keys)
            with open(os.path.join(keys, f"{key}.asc"), "wb") as stream:
                subprocess.run([*gpg, "--armor", "--export", key], stdout=stream, check=True)
            self.assertEqual(len(both), 2)
            with mock.patch.dict(os.environ, GNUPGHOME=home):
                self.assertEqual(sorted(key_outcomes.published(os.path.join(home, "keys"))), sorted(both))
            subprocess.run(["gpgconf", "--homedir", home, "--kill", "all"])

    def test_the_key_of_a_folder_but_another(self):
        with tempfile.TemporaryDirectory() as folder:
            for name in (A, B):
                open(os.path.join(folder, f"{name}.asc"), "w").close()
            self.assertEqual(key_outcomes.key_of(folder, but=A), B)
            with self.assertRaises(SystemExit):
                key_outcomes.key_of(folder)


if __name__ == "__main__":
    unittest.main()
