"""Unit tests of public_only.py, on small folders made for each case, of keys that gpg makes here."""

import base64
import contextlib
import gzip
import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import public_only  # noqa: E402


def armor(kind, data):
    lines = base64.b64encode(data).decode()
    return f"-----BEGIN PGP {kind}-----\n\n{lines}\n-----END PGP {kind}-----\n".encode()


def tarball(files):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w") as archive:
        for name, data in files.items():
            entry = tarfile.TarInfo(name)
            entry.size = len(data)
            archive.addfile(entry, io.BytesIO(data))
    return gzip.compress(raw.getvalue())


def deb(files):
    """A package, as dpkg-deb builds it, of FILES."""
    with tempfile.TemporaryDirectory() as scratch:
        tree = os.path.join(scratch, "tree")
        os.makedirs(os.path.join(tree, "DEBIAN"))
        with open(os.path.join(tree, "DEBIAN", "control"), "w") as stream:
            stream.write("Package: p\nVersion: 1\nArchitecture: all\nMaintainer: ci <ci@program.invalid>\n"
                         "Description: a package of files\n")
        for name, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
            with open(os.path.join(tree, name), "wb") as stream:
                stream.write(data)
        subprocess.run(["dpkg-deb", "--root-owner-group", "-b", tree, os.path.join(scratch, "p.deb")],
                       stdout=subprocess.DEVNULL, check=True)
        with open(os.path.join(scratch, "p.deb"), "rb") as stream:
            return stream.read()


def packets(data, home):
    """DATA's packets, each its tag and bytes, where gpg, its home HOME, lists them."""
    found = public_only.PACKET.findall(subprocess.run(["gpg", "--batch", "--homedir", home, "--list-packets"],
                                                      input=data, capture_output=True).stdout.decode())
    return [(int(tag), data[int(at):int(at) + int(header) + int(size)]) for at, tag, header, size, _ in found]


@unittest.skipUnless(shutil.which("gpg") and shutil.which("dpkg-deb"), "gpg and dpkg-deb are needed")
class Folders(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.home.cleanup)
        cls.addClassCleanup(lambda: subprocess.run(["gpgconf", "--homedir", cls.home.name, "--kill", "all"]))
        gpg = ["gpg", "--batch", "--quiet", "--homedir", cls.home.name, "--pinentry-mode", "loopback",
               "--passphrase", ""]
        subprocess.run([*gpg, "--quick-gen-key", "ci <ci@program.invalid>", "ed25519", "sign", "never"],
                       stderr=subprocess.DEVNULL, check=True)
        subprocess.run([*gpg, "--quick-add-key", cls.fingerprint(gpg), "cv25519", "encr", "never"], check=True)

        def made(*args, data=b"signed text\n"):
            return subprocess.run([*gpg, *args], input=data, stdout=subprocess.PIPE, check=True).stdout

        cls.public, cls.secret = made("--export"), made("--export-secret-keys")
        cls.armored = made("--armor", "--export")
        cls.signature, cls.clearsigned = made("--detach-sign"), made("--clearsign")

    @staticmethod
    def fingerprint(gpg):
        listed = subprocess.run([*gpg, "--with-colons", "--list-secret-keys"], stdout=subprocess.PIPE, text=True,
                                check=True).stdout
        return next(line.split(":")[9] for line in listed.splitlines() if line.startswith("fpr:"))

    def outcome(self, files):
        """public_only's status on a folder that holds files: 0 where it passes, 1 where it stops."""
        with tempfile.TemporaryDirectory() as top:
            for name, data in files.items():
                os.makedirs(os.path.dirname(os.path.join(top, name)), exist_ok=True)
                with open(os.path.join(top, name), "wb") as f:
                    f.write(data)
            with contextlib.redirect_stdout(io.StringIO()):
                try:
                    public_only.checked([top])
                except SystemExit:
                    return 1
                return 0

    def test_public_material_passes(self):
        self.assertEqual(self.outcome({
            "program-archive-keyring.pgp": self.public,
            "keys/ABCD.asc": self.armored,
            "SHA256SUMS.sig": self.signature,
            "dists/stable/InRelease": self.clearsigned,
            "pool/program-archive-keyring_1_all.deb": deb({"usr/share/keyrings/k.pgp": self.public}),
            "program-1.tar.gz": tarball({"program-1/README.md": b"text",
                                         "program-1/tests/fixtures/program_1_amd64.deb": b"a stand-in"}),
        }), 0)

    def test_private_material_is_refused(self):
        public = packets(self.public, self.home.name)
        secret_subkey = next(data for tag, data in packets(self.secret, self.home.name) if tag == 7)
        cases = {
            "a secret key in a keyring": {"program-archive-keyring.pgp": self.public + self.secret},
            "an armored secret key": {"keys/ABCD.asc": armor("PUBLIC KEY BLOCK", self.secret)},
            "a secret subkey": {"k.gpg": public[0][1] + public[1][1] + public[2][1] + secret_subkey},
            "a private key block in any file": {"notes.txt": armor("PRIVATE KEY BLOCK", self.secret)},
            "a private key block in a package": {"p.deb": deb({"etc/k": armor("PRIVATE KEY BLOCK", b"x")})},
            "a secret keyring in a tarball": {"program-1.tar.gz": tarball({"program-1/keys/k.pgp": self.secret})},
            "a signature file of other packets": {"SHA256SUMS.sig": bytes([0xCB, 0xE1]) + b"ab" + bytes([3]) + b"cde"},
            "a packet cut off": {"k.pgp": self.public[:-3]},
            "no packets at all": {"k.pgp": b"not OpenPGP"},
            "a package that dpkg-deb cannot read": {"p.deb": b"!<arch>\nnot a package"},
            "a private key block in a stand-in named .deb": {"p.deb": armor("PRIVATE KEY BLOCK", b"x")},
        }
        for case, files in cases.items():
            with self.subTest(case):
                self.assertEqual(self.outcome(files), 1)

    def test_lengths_of_every_form_are_read(self):
        long = b"y" * 300
        two_octets = bytes([0xC0 + ((300 - 192) >> 8), (300 - 192) & 0xFF])
        self.assertEqual(public_only.packet_tags(bytes([0xCD]) + two_octets + long), [13])
        self.assertEqual(public_only.packet_tags(bytes([0xCD, 0xFF]) + (300).to_bytes(4, "big") + long), [13])
        self.assertEqual(public_only.packet_tags(bytes([0xB5]) + (300).to_bytes(2, "big") + long), [13])
        # a partial body of 2 bytes, then its last part of 3
        self.assertEqual(public_only.packet_tags(bytes([0xCB, 0xE1]) + b"ab" + bytes([3]) + b"cde"), [11])


if __name__ == "__main__":
    unittest.main()
