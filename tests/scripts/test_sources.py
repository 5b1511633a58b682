"""apt's sources in both forms (the release tool's sources module): what
each entry holds, the one written back as the other, and the addresses
that the roots, the kept builds and piuparts take of them."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from release_tool import sources  # noqa: E402

ONE_LINE = """# the release's archives
deb http://deb.debian.org/debian bookworm main
deb [check-valid-until=no signed-by=/k.pgp] http://snapshot.debian.org/archive/debian/1/ bookworm-updates main contrib
deb-src http://deb.debian.org/debian bookworm main

deb http://security.debian.org/debian-security bookworm-security main
"""
DEB822 = """Types: deb deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://security.debian.org/debian-security
Suites: bookworm-security
Components: main
"""


class Forms(unittest.TestCase):
    def test_each_form_gives_its_entries(self):
        cases = [
            (sources.one_line(ONE_LINE)[1], sources.Entry(
                ("deb",), ("http://snapshot.debian.org/archive/debian/1/",), ("bookworm-updates",),
                ("main", "contrib"), {"check-valid-until": "no", "signed-by": "/k.pgp"})),
            (sources.one_line(ONE_LINE)[2], sources.Entry(
                ("deb-src",), ("http://deb.debian.org/debian",), ("bookworm",), ("main",), {})),
            (sources.deb822(DEB822)[0], sources.Entry(
                ("deb", "deb-src"), ("http://deb.debian.org/debian",), ("bookworm", "bookworm-updates"), ("main",),
                {"signed-by": "/usr/share/keyrings/debian-archive-keyring.gpg"})),
            (sources.deb822(DEB822)[1], sources.Entry(
                ("deb",), ("http://security.debian.org/debian-security",), ("bookworm-security",), ("main",), {})),
        ]
        for entry, expected in cases:
            with self.subTest(entry=entry):
                self.assertEqual(entry, expected)
        self.assertEqual(len(sources.one_line(ONE_LINE)), 4)

    def test_each_form_is_written_back_as_it_reads(self):
        self.assertEqual(sources.format_deb822(sources.deb822(DEB822)), DEB822)
        lines = [line + "\n" for line in ONE_LINE.splitlines() if line and not line.startswith("#")]
        self.assertEqual(sources.format_one_line(sources.one_line(ONE_LINE)), "".join(lines))
        # A deb822 entry is one line of each type, address and suite.
        self.assertEqual(sources.format_one_line(sources.deb822(DEB822)).splitlines(), [
            "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main",
            "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian "
            "bookworm-updates main",
            "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian "
            "bookworm main",
            "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian "
            "bookworm-updates main",
            "deb http://security.debian.org/debian-security bookworm-security main"])

    def test_a_line_apt_would_not_read_is_refused(self):
        for line in ("deb http://deb.debian.org/debian", "deb [trusted=yes http://a/ bookworm main"):
            with self.subTest(line), self.assertRaises(sources.Malformed):
                sources.one_line(line)


class Addresses(unittest.TestCase):
    def test_the_addresses_taken_of_the_entries(self):
        entries = sources.one_line(ONE_LINE)
        self.assertEqual(sources.addresses(entries), [
            "http://deb.debian.org/debian", "http://security.debian.org/debian-security",
            "http://snapshot.debian.org/archive/debian/1/"])
        self.assertEqual(sources.release_files(sources.deb822(DEB822)), [
            "http://deb.debian.org/debian/dists/bookworm-updates/InRelease",
            "http://deb.debian.org/debian/dists/bookworm/InRelease",
            "http://security.debian.org/debian-security/dists/bookworm-security/InRelease"])
        # The archive itself, never its updates, its security archive or its sources.
        for text, archive in [(ONE_LINE, "http://deb.debian.org/debian"),
                              (ONE_LINE.split("\n", 2)[-1], None),
                              ("deb [arch=amd64] http://a/ bookworm main\n", "http://a/")]:
            with self.subTest(text=text):
                self.assertEqual(sources.main_archive(sources.one_line(text)), archive)
