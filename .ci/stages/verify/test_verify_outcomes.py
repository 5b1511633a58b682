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


def text_of(folder, name):
    with open(os.path.join(folder, name)) as stream:
        return stream.read()


class Changes(unittest.TestCase):
    def test_each_change_of_the_record_changes_its_first_environment_only_and_its_sum(self):
        cases = [
            ("another processor", verify_outcomes.changed_record(verify_outcomes.other_processor),
             "Architecture: amd64", "Architecture: arm64"),
            ("a version the mirrors lack", verify_outcomes.changed_record(verify_outcomes.gone_cmake),
             " cmake 3.25.1-1\n", " cmake 3.25.1-1+gone\n"),
            ("mirrors of another day", verify_outcomes.changed_record(verify_outcomes.other_day),
             " bookworm Sat, 11 Jul 2026 10:16:37 UTC", " bookworm Mon, 01 Jan 2024 00:00:00 UTC"),
        ]
        for name, change, old, new in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                change(folder, release_in(folder))
                expected = RECORD.replace(old, new, 1)
                self.assertNotEqual(expected, RECORD)
                self.assertEqual(text_of(folder, "program-1.0.0.record"), expected)
                self.assertEqual(text_of(folder, "SHA256SUMS"),
                                 f"{hashlib.sha256(expected.encode()).hexdigest()}  program-1.0.0.record\n")

    def test_another_version_renames_the_record_and_every_artefact_it_names(self):
        with tempfile.TemporaryDirectory() as folder:
            verify_outcomes.another_version(folder, release_in(folder))
            expected = RECORD.replace("1.0.0", "9.9.9")
            self.assertEqual(sorted(os.listdir(folder)), sorted([*ARTEFACTS, "SHA256SUMS", "program-9.9.9.record"]))
            self.assertEqual(text_of(folder, "program-9.9.9.record"), expected)
            self.assertEqual(text_of(folder, "SHA256SUMS"),
                             f"{hashlib.sha256(expected.encode()).hexdigest()}  program-9.9.9.record\n")

    def test_each_change_of_sha256sums_changes_its_lines_alone(self):
        line = "0" * 64 + "  program-1.0.0.record\n"
        cases = [
            ("a refused folder", verify_outcomes.refused, "0" * 64 + "  ../program-1.0.0.record\n"),
            ("an artefact missing from the rebuild", verify_outcomes.unbuilt,
             line + "0" * 64 + "  program-1.0.0-mips64-linux-musl.tar.gz\n"),
            ("an artefact missing from SHA256SUMS", verify_outcomes.unlisted, ""),
        ]
        for name, change, expected in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                change(folder, release_in(folder))
                self.assertEqual(text_of(folder, "SHA256SUMS"), expected)
                self.assertEqual(text_of(folder, "program-1.0.0.record"), RECORD)

    def test_a_record_that_its_writer_would_not_write_so_is_refused(self):
        with tempfile.TemporaryDirectory() as folder, self.assertRaises(SystemExit):
            release_in(folder, RECORD.replace(" bash 5.2.37-2\n g++ 4:14.2.0-1\n", " g++ 4:14.2.0-1\n bash 5.2.37-2\n"))


class Lines(unittest.TestCase):
    def test_an_outcomes_line_is_found_with_its_known_fields_after_whatever_says_it_first(self):
        output = ("verify-release: rebuilding\n"
                  "verify-release: /h/outcome.x is refused: SHA256SUMS is a symbolic link, not a regular file of the "
                  "folder\n")
        link = verify_outcomes.said(verify_outcomes.outcomes.NOT_REGULAR, name="SHA256SUMS")
        self.assertEqual(verify_outcomes.line_said(link, output), output.splitlines()[1])
        other = verify_outcomes.said(verify_outcomes.outcomes.NOT_REGULAR, name="program-1.0.0.record")
        self.assertIsNone(verify_outcomes.line_said(other, output))
        changes = verify_outcomes.said(verify_outcomes.outcomes.CHANGES)
        self.assertEqual(changes.text, "this checkout has changes; check out the release's commit as it was committed:")


if __name__ == "__main__":
    unittest.main()
