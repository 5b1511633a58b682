"""The release tool's signing module: the signing keys that
PROGRAM_SIGNING_KEY names, and scripts/check-signed's check of
SHA256SUMS.sig with a keyring that the user names, and of a repository
with apt."""
import contextlib
import io
import os
import sys
import threading
import unittest
import unittest.mock

import scratch
from release_tool import aptrepo, keyring, signing, sums, util

sys.path.insert(0, os.path.join(scratch.HERE, "..", "..", ".ci", "shared"))
import apt_copies  # noqa: E402

A, B = "0123456789ABCDEF0123456789ABCDEF01234567", "89ABCDEF0123456789ABCDEF0123456789ABCDEF01234567" + "0" * 16


class SigningKeys(unittest.TestCase):
    def test_fingerprints_of_40_or_64_capital_hexadecimal_digits_separated_by_spaces(self):
        cases = [("", []), (" ", []), (A, [A]), (B, [B]), (f" {A}  {B}\t", [A, B]), (f"{A}\n{B}", [A])]
        for setting, keys in cases:
            with self.subTest(setting=setting):
                self.assertEqual(signing.signing_keys(setting), keys)

    def test_anything_else_is_refused(self):
        for setting in (A.lower(), A[:-1], A + "0", B + "0", A[:-1] + "G", f"{A},{A}", f"0x{A}", f"{A}!"):
            with self.subTest(setting=setting), self.assertRaises(util.Refused) as caught:
                signing.signing_keys(setting)
            self.assertEqual(caught.exception.status, util.REFUSED)
            self.assertIn("PROGRAM_SIGNING_KEY is not a list of keys' fingerprints", str(caught.exception))


@scratch.needs("gpg", "gpg-agent", "gpgconf", "sqv")
class TerminalForGpg(unittest.TestCase):
    def test_gpg_is_given_standard_input_s_terminal_unless_one_is_named(self):
        cases = [("a terminal, none named", {}, True, "/dev/pts/7"),
                 ("a terminal, another named", {"GPG_TTY": "/dev/pts/1"}, True, "/dev/pts/1"),
                 ("no terminal", {}, False, None),
                 ("an empty name, a terminal", {"GPG_TTY": ""}, True, "/dev/pts/7")]
        for what, environ, terminal, expected in cases:
            with self.subTest(what), unittest.mock.patch.object(signing.os, "isatty", lambda _: terminal), \
                    unittest.mock.patch.object(signing.os, "ttyname", lambda _: "/dev/pts/7"):
                signing.terminal_for_gpg(environ)
                self.assertEqual(environ.get("GPG_TTY"), expected)


class CacheTtl(unittest.TestCase):
    def test_the_agent_s_time_to_keep_a_passphrase_is_read_from_gpgconf(self):
        line = "default-cache-ttl:24:0:expire cached PINs after N seconds:3:3:N:600::"
        cases = [("the default", line + "\n", 600), ("set", f"a:b\n{line}90\n", 90),
                 ("not listed", "max-cache-ttl:24:2:x:3:3:N:7200::\n", 600), ("nothing", "", 600)]
        for what, listed, expected in cases:
            with self.subTest(what):
                self.assertEqual(signing.cache_ttl(listed), expected)


@scratch.needs("gpgconf")
class KeptUnlocked(unittest.TestCase):
    def test_each_key_signs_without_asking_while_the_build_lasts(self):
        signed, seen = [], threading.Event()

        def signing_(key, asking=True):
            signed.append((key, asking))
            if len(signed) >= 2:
                seen.set()
        with unittest.mock.patch.object(signing, "cache_ttl", lambda _: 2), \
                unittest.mock.patch.object(signing, "test_signature", signing_):
            with signing.kept_unlocked(["A", "B"]):
                self.assertTrue(seen.wait(30))
            after = len(signed)
            with signing.kept_unlocked([]):
                pass
        self.assertEqual(signed[:2], [("A", False), ("B", False)])
        self.assertEqual(len(signed), after)


@scratch.needs("gpg", "gpg-agent", "sqv")
class CheckSigned(scratch.KeysCase):
    def setUp(self):
        super().setUp()
        self.release = os.path.join(self.work, "release")
        os.mkdir(self.release)
        with open(os.path.join(self.release, "SHA256SUMS"), "w") as stream:
            stream.write("0" * 64 + "  program-1.0.0.record\n")
        self.keyrings = []
        for fingerprint in self.keys.fingerprints:
            self.keyrings.append(os.path.join(self.work, f"{fingerprint}.pgp"))
            with open(self.keyrings[-1], "wb") as stream:
                stream.write(scratch.gpg("--export", fingerprint))

    def check(self, keyring):
        output = io.StringIO()
        with contextlib.redirect_stdout(output):
            status = signing.check_signed([keyring, self.release])
        return status, output.getvalue()

    def test_sha256sums_signed_by_a_key_of_the_keyring(self):
        signing.detach_sign(self.keys.fingerprints[:1], os.path.join(self.release, "SHA256SUMS.sig"),
                            os.path.join(self.release, "SHA256SUMS"))
        self.assertEqual(self.check(self.keyrings[0]),
                         (util.OK, f"check-signed: SHA256SUMS is signed by a key of {self.keyrings[0]}\n"))
        with self.assertRaises(util.Stop) as caught:
            self.check(self.keyrings[1])
        self.assertEqual((caught.exception.status, str(caught.exception)),
                         (util.DIFFERS, f"SHA256SUMS is not signed by a key of {self.keyrings[1]}"))

    def test_a_changed_or_unsigned_sha256sums_fails(self):
        signing.detach_sign(self.keys.fingerprints[:1], os.path.join(self.release, "SHA256SUMS.sig"),
                            os.path.join(self.release, "SHA256SUMS"))
        with open(os.path.join(self.release, "SHA256SUMS"), "a") as stream:
            stream.write("1" * 64 + "  program_1.0.0_amd64.deb\n")
        with self.assertRaises(util.Stop) as caught:
            self.check(self.keyrings[0])
        self.assertEqual(caught.exception.status, util.DIFFERS)
        os.remove(os.path.join(self.release, "SHA256SUMS.sig"))
        with self.assertRaises(util.Stop) as caught:
            self.check(self.keyrings[0])
        self.assertEqual((caught.exception.status, str(caught.exception)),
                         (util.DIFFERS, f"{self.release} holds no SHA256SUMS.sig: the release is unsigned"))


@scratch.needs("gpg", "gpg-agent", "gpgconf", "sqv", "apt-ftparchive", "dpkg-deb")
class Repository(scratch.KeysCase):
    """scripts/check-signed's check of a repository, with apt as its users'
    apt reads it, on a small one signed by key A and copies of it that
    .ci/shared/apt_copies.py changes in one file each, every one refused."""

    def setUp(self):
        super().setUp()
        self.release = os.path.join(self.work, "release")
        os.mkdir(self.release)
        deb = scratch.package(self.release, "program", "1.0.0", "amd64")
        with open(os.path.join(self.release, "SHA256SUMS"), "w") as stream:
            stream.write(f"{'0' * 64}  program-1.0.0.record\n{sums.sha256_of(deb)}  {os.path.basename(deb)}\n")
        self.repository = os.path.join(self.work, "repository")
        published = self.keys.folder(self.work, self.keys.fingerprints[0])
        with unittest.mock.patch.dict(os.environ, {"PROGRAM_KEYS": published}), \
                contextlib.redirect_stdout(io.StringIO()):
            aptrepo.update(self.repository, self.release, self.keys.fingerprints[:1], 1797897600)
        self.keyring = os.path.join(self.repository, keyring.KEYRING)

    def check(self, repository):
        with contextlib.redirect_stdout(io.StringIO()) as said, \
                unittest.mock.patch.object(signing, "show_log", lambda log: None):
            signing.check_repository(self.keyring, "the keyring", self.release, repository)
        return said.getvalue()

    def test_the_repository_carries_the_release(self):
        self.assertEqual(self.check(self.repository),
                         "check-signed: the repository carries program_1.0.0_amd64.deb with the sum in SHA256SUMS\n")

    def test_each_copy_changed_in_one_file_is_refused(self):
        for kind, argument in (("other-key", self.keys.fingerprints[1]), ("signed-index", None),
                               ("packages", None), ("deb", None)):
            with self.subTest(kind):
                copy = os.path.join(self.work, kind)
                apt_copies.tampered(kind, self.repository, copy, argument)
                before, after = scratch.tree(self.repository), scratch.tree(copy)
                changed = [path for path in sorted(set(before) | set(after)) if before.get(path) != after.get(path)]
                self.assertEqual(len(changed), 1, changed)
                with self.assertRaises(signing.Failed):
                    self.check(copy)


if __name__ == "__main__":
    unittest.main()
