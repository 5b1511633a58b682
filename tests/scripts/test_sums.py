"""SHA256SUMS as the release tool reads it: which names are of the
release's version, taken literally, whatever characters the version holds."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from release_tool import outcomes, sums, util  # noqa: E402

SUM = "0" * 64


def text(version, *names):
    """SHA256SUMS of VERSION's record and NAMES."""
    return "".join(f"{SUM}  {name}\n" for name in (f"program-{version}.record", *names))


class Versions(unittest.TestCase):
    def test_each_file_of_the_version_is_taken(self):
        for version in ("1.0.0", "1.0.0+b1", "2.0~rc1"):
            names = [f"program-{version}.tar.gz", f"program-{version}-x86_64-linux-musl.tar.gz",
                     f"program-{version}-arm-linux-musleabihf.tar.gz", f"program_{version}_amd64.deb"]
            with self.subTest(version):
                self.assertEqual(sums.parse(text(version, *names)),
                                 (version, [(SUM, name) for name in (f"program-{version}.record", *names)]))

    def test_a_file_of_a_version_that_only_a_pattern_would_take_is_refused(self):
        cases = [
            # name, the release's version
            ("program_1x0x0_amd64.deb", "1.0.0"),
            ("program-1x0x0-x86_64-linux-musl.tar.gz", "1.0.0"),
            ("program-1x0x0.tar.gz", "1.0.0"),
            ("program_1.0.00_amd64.deb", "1.0.0+"),
            ("program_1xx0_amd64.deb", "1.+0"),
        ]
        for name, version in cases:
            with self.subTest(name):
                with self.assertRaises(util.Stop) as refused:
                    sums.parse(text(version, name))
                self.assertTrue(outcomes.SUMS_OTHER_VERSION.made(str(refused.exception)), str(refused.exception))


class Listing(unittest.TestCase):
    def test_the_version_is_that_of_the_one_record_named(self):
        for names, version in [
            (["program-1.0.0.tar.gz", "program-1.0.0.record"], "1.0.0"),
            ({"program-2.0~rc1.record": SUM}, "2.0~rc1"),
            (["program-1.0.0.tar.gz"], None),
            (["program-1.0.0.record", "program-1.1.0.record"], None),
            (["program-1.0.0.record.sig"], None),
        ]:
            with self.subTest(names):
                self.assertEqual(sums.version_of(names), version)

    def test_the_sums_are_by_name_in_the_file_s_order(self):
        listing = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "release", sums.NAME)
        found = sums.by_name(listing)
        self.assertEqual(list(found), [name for _, name in sums.read(listing)[1]])
        self.assertEqual(sums.version_of(found), "1.0.0")


if __name__ == "__main__":
    unittest.main()
