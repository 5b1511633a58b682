"""release_of.py on copies of the small release folder of the release tool's tests."""
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import release_of  # noqa: E402

FIXTURE = os.path.join(HERE, "..", "..", "tests", "scripts", "fixtures", "release")
COMMIT = "0123456789abcdef0123456789abcdef01234567"


def changed(dist, name, old, new):
    path = os.path.join(dist, name)
    with open(path, "rb") as stream:
        data = stream.read()
    with open(path, "wb") as stream:
        stream.write(data.replace(old, new, 1))


class CommitOf(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.dist = os.path.join(self.folder.name, "dist")
        shutil.copytree(FIXTURE, self.dist)

    def test_a_whole_release_names_its_commit(self):
        self.assertEqual(release_of.commit_of(self.dist), COMMIT)
        self.assertEqual(release_of.main(["release_of.py", self.dist, COMMIT]), 0)
        self.assertEqual(release_of.main(["release_of.py", self.dist, "f" * 40]), 1)

    def test_no_whole_release(self):
        cases = [
            ("no folder", lambda: shutil.rmtree(self.dist)),
            ("no SHA256SUMS", lambda: os.remove(os.path.join(self.dist, "SHA256SUMS"))),
            ("a listed file missing", lambda: os.remove(os.path.join(self.dist, "program_1.0.0_amd64.deb"))),
            ("a listed file changed", lambda: changed(self.dist, "program-1.0.0.tar.gz", b"\x1f", b"\x00")),
            ("a line of SHA256SUMS malformed", lambda: changed(self.dist, "SHA256SUMS", b"  ", b" x")),
        ]
        for name, spoil in cases:
            with self.subTest(name):
                shutil.rmtree(self.dist, ignore_errors=True)
                shutil.copytree(FIXTURE, self.dist)
                spoil()
                self.assertIsNone(release_of.commit_of(self.dist))


if __name__ == "__main__":
    unittest.main()
