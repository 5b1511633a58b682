"""Unit tests of public_only.py, on small folders made for each case."""

import base64
import gzip
import io
import os
import tarfile
import tempfile
import unittest

import public_only


def packet(tag, body=b"x" * 10, new=True):
    if new:
        return bytes([0xC0 | tag, len(body)]) + body
    return bytes([0x80 | (tag << 2), len(body)]) + body


def armor(kind, data):
    lines = base64.b64encode(data).decode()
    return f"-----BEGIN PGP {kind}-----\n\n{lines}\n=AAAA\n-----END PGP {kind}-----\n".encode()


PUBLIC_KEY = packet(6) + packet(13) + packet(2) + packet(14) + packet(2)
SECRET_KEY = packet(5) + packet(13) + packet(2)


def tarball(files):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w") as archive:
        for name, data in files.items():
            entry = tarfile.TarInfo(name)
            entry.size = len(data)
            archive.addfile(entry, io.BytesIO(data))
    return gzip.compress(raw.getvalue())


def deb(files):
    def member(name, data):
        header = f"{name:<16}{0:<12}{0:<6}{0:<6}{644:<8}{len(data):<10}`\n".encode()
        return header + data + (b"\n" if len(data) & 1 else b"")

    return b"!<arch>\n" + member("debian-binary", b"2.0\n") + member("data.tar.gz", tarball(files))


class Folders(unittest.TestCase):
    def outcome(self, files):
        """public_only's status on a folder that holds files."""
        with tempfile.TemporaryDirectory() as top:
            for name, data in files.items():
                os.makedirs(os.path.dirname(os.path.join(top, name)), exist_ok=True)
                with open(os.path.join(top, name), "wb") as f:
                    f.write(data)
            with open(os.devnull, "w") as quiet:
                stdout, stderr = os.dup(1), os.dup(2)
                os.dup2(quiet.fileno(), 1)
                os.dup2(quiet.fileno(), 2)
                try:
                    return public_only.main(["public_only.py", top])
                finally:
                    os.dup2(stdout, 1)
                    os.dup2(stderr, 2)

    def test_public_material_passes(self):
        self.assertEqual(self.outcome({
            "program-archive-keyring.pgp": PUBLIC_KEY,
            "keys/ABCD.asc": armor("PUBLIC KEY BLOCK", PUBLIC_KEY),
            "SHA256SUMS.sig": packet(2, new=False),
            "dists/stable/InRelease": b"-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA512\n\nOrigin: program\n"
                                      + armor("SIGNATURE", packet(2) + packet(2)),
            "pool/program-archive-keyring_1_all.deb": deb({"./usr/share/keyrings/k.pgp": PUBLIC_KEY}),
            "program-1.tar.gz": tarball({"program-1/README.md": b"text"}),
        }), 0)

    def test_private_material_is_refused(self):
        cases = {
            "a secret key in a keyring": {"program-archive-keyring.pgp": PUBLIC_KEY + SECRET_KEY},
            "an armored secret key": {"keys/ABCD.asc": armor("PUBLIC KEY BLOCK", SECRET_KEY)},
            "a secret subkey": {"k.gpg": packet(6) + packet(7)},
            "a private key block in any file": {"notes.txt": armor("PRIVATE KEY BLOCK", SECRET_KEY)},
            "a private key block in a package": {"p.deb": deb({"./etc/k": armor("PRIVATE KEY BLOCK", b"x")})},
            "a secret keyring in a tarball": {"program-1.tar.gz": tarball({"program-1/keys/k.pgp": SECRET_KEY})},
            "a signature file of other packets": {"SHA256SUMS.sig": packet(11)},
            "a packet cut off": {"k.pgp": PUBLIC_KEY[:-3]},
            "no packets at all": {"k.pgp": b"not OpenPGP"},
        }
        for case, files in cases.items():
            with self.subTest(case):
                self.assertEqual(self.outcome(files), 1)

    def test_lengths_of_every_form_are_read(self):
        long = b"y" * 300
        two_octets = bytes([0xC0 + ((300 - 192) >> 8), (300 - 192) & 0xFF])
        self.assertEqual(public_only.packet_tags(bytes([0xC6]) + two_octets + long), [6])
        self.assertEqual(public_only.packet_tags(bytes([0xC6, 0xFF]) + (300).to_bytes(4, "big") + long), [6])
        self.assertEqual(public_only.packet_tags(bytes([0x99]) + (300).to_bytes(2, "big") + long), [6])
        # a partial body of 2 bytes, then its last part of 3
        self.assertEqual(public_only.packet_tags(bytes([0xCB, 0xE1]) + b"ab" + bytes([3]) + b"cde"), [11])


if __name__ == "__main__":
    unittest.main()
