"""The checks of a release as a user receives it (release_checks.py), on
the small release folder of the release tool's tests."""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import release_checks  # noqa: E402
from release_tool import project  # noqa: E402

FIXTURE = os.path.join(HERE, "..", "..", "..", "tests", "scripts", "fixtures", "release")
RECORD = os.path.join(FIXTURE, "program-1.0.0.record")
# The targets that the fixture's release was built for.
TABLE = project.parse_targets("amd64 x86_64-linux-musl x86_64-linux-gnu x86_64-linux-musl x86_64 - 12 deb\n")
COMMIT = "0123456789abcdef0123456789abcdef01234567"


def checksums():
    with open(RECORD) as stream:
        lines = stream.read().split("Checksums-Sha256:\n")[1].split("\n\n")[0].splitlines()
    return {name: (digest, int(size)) for digest, size, name in (line.split() for line in lines)}


def text(old="", new=""):
    with open(RECORD) as stream:
        return stream.read().replace(old, new, 1)


class Record(unittest.TestCase):
    def problems(self, record_text, commit=COMMIT, epoch=1797897600, sums=None):
        return release_checks.record_problems(TABLE, "1.0.0", record_text, commit, epoch,
                                              checksums() if sums is None else sums)

    def test_a_record_lacking_the_tools_that_make_the_bytes_names_each(self):
        missing = {tool for tool in release_checks.TOOLS if f"\n {tool} " not in text()}
        self.assertTrue(missing)
        self.assertEqual(self.problems(text()),
                         [f"the record names no version of {tool} in Debian bookworm" for tool in release_checks.TOOLS
                          if tool in missing])

    def test_each_fault_of_a_record_is_named(self):
        cases = [
            ("another commit", dict(commit="f" * 40), "the record has no line Git-Commit: " + "f" * 40),
            ("another time stamp", dict(epoch=5), "the record has no line Source-Date-Epoch: 5"),
            ("another sum", dict(sums=dict(checksums(), **{"program_1.0.0_amd64.deb": ("0" * 64, 10)})),
             "the record lists another checksum of program_1.0.0_amd64.deb"),
            ("a file not built there", dict(record_text=text(" program_1.0.0_amd64.deb\nPackages:", "Packages:")),
             "Debian bookworm built other files than the project builds there"),
            ("a mirror's day missing", dict(record_text=text(" bookworm-updates Wed, 23 Dec 2026 02:11:29 UTC\n")),
             "the record gives no day of each of Debian bookworm's mirrors"),
        ]
        for name, changes, problem in cases:
            with self.subTest(name):
                found = self.problems(changes.pop("record_text", text()), **changes)
                self.assertTrue(any(line.startswith(problem) for line in found), found)


class Sizes(unittest.TestCase):
    def test_the_readmes_range_is_each_executables(self):
        readme = "Intro\n20 KB to 60 KB (thousands of bytes) in every tarball, stripped.\n"
        self.assertEqual(release_checks.size_problems(readme, {"a.tar.gz": 20000, "b.tar.gz": 60000}), [])
        self.assertEqual(release_checks.size_problems(readme, {"a.tar.gz": 19999, "b.tar.gz": 60001}), [
            "a.tar.gz's executable is 19999 bytes, not 20 KB to 60 KB as the README says",
            "b.tar.gz's executable is 60001 bytes, not 20 KB to 60 KB as the README says"])
        self.assertEqual(release_checks.size_problems("no range\n", {}),
                         ["the README gives no size of the tarballs' executables"])


class Files(unittest.TestCase):
    def test_a_release_holds_what_the_table_lists_and_the_project_builds(self):
        listed = ["program-1.0.0-x86_64-linux-musl.tar.gz", "program_1.0.0_amd64.deb", "program_1.0.0_mips.deb"]
        self.assertEqual(release_checks.expected_files(TABLE, "1.0.0", listed), [
            "SHA256SUMS", "program-1.0.0-x86_64-linux-musl.tar.gz", "program-1.0.0.record", "program-1.0.0.tar.gz",
            "program_1.0.0_amd64.deb"])


if __name__ == "__main__":
    unittest.main()
