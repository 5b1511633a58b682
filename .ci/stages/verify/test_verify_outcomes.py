"""The changed releases that the check's outcomes are made of
(verify_outcomes.py), on a small fixture."""
import hashlib
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import verify_outcomes  # noqa: E402

# The artefacts of the fixture's release, and its record, which lists them with their sums and sizes.
ARTEFACTS = {"program-1.0.0-riscv64-linux-musl.tar.gz": b"static\n", "program-1.0.0.tar.gz": b"source\n"}
RECORD = """Source: program
Version: 1.0.0
Git-Commit: 3a465508d207d3ad1045010d9a0231c291fee68f
Source-Date-Epoch: 1797897600
Checksums-Sha256:
""" + "".join(f" {hashlib.sha256(data).hexdigest()} {len(data)} {name}\n" for name, data in ARTEFACTS.items()) + """
Debian-Release: bookworm
Architecture: amd64
Mirror-Dates:
 bookworm Sat, 11 Jul 2026 10:16:37 UTC
Files:
 program-1.0.0.tar.gz
Packages:
 bash 5.2.15-2+b13
 cmake 3.25.1-1
 libc6 2.36-9+deb12u15
 libc6:arm64 2.36-9+deb12u15

Debian-Release: trixie
Architecture: amd64
Mirror-Dates:
 trixie Sat, 11 Jul 2026 10:16:37 UTC
Files:
 program-1.0.0-riscv64-linux-musl.tar.gz
Packages:
 bash 5.2.37-2
 g++ 4:14.2.0-1
"""
BASE = {"bookworm": {"bash", "libc6"}, "trixie": {"bash", "dash"}}


def release_in(folder, record=RECORD):
    """The fixture's release in FOLDER, its SHA256SUMS listing the record alone."""
    for name, data in ARTEFACTS.items():
        with open(os.path.join(folder, name), "wb") as stream:
            stream.write(data)
    with open(os.path.join(folder, "program-1.0.0.record"), "w") as stream:
        stream.write(record)
    with open(os.path.join(folder, "SHA256SUMS"), "w") as stream:
        stream.write("0" * 64 + "  program-1.0.0.record\n")
    return verify_outcomes.read_release(folder)


class MinimalRecord(unittest.TestCase):
    def test_each_environment_keeps_only_a_minimal_roots_packages_and_the_rest_of_the_record(self):
        with tempfile.TemporaryDirectory() as folder:
            listed = verify_outcomes.minimal_record(folder, release_in(folder), BASE.get)
            with open(os.path.join(folder, "program-1.0.0.record")) as stream:
                text = stream.read()
            with open(os.path.join(folder, "SHA256SUMS")) as stream:
                sums = stream.read()
        self.assertEqual(listed, {"bookworm": {"bash", "libc6"}, "trixie": {"bash"}})
        dropped = [" cmake 3.25.1-1\n", " libc6:arm64 2.36-9+deb12u15\n", " g++ 4:14.2.0-1\n"]
        expected = RECORD
        for line in dropped:
            expected = expected.replace(line, "")
        self.assertEqual(text, expected)
        self.assertEqual(sums, f"{hashlib.sha256(expected.encode()).hexdigest()}  program-1.0.0.record\n")


if __name__ == "__main__":
    unittest.main()
