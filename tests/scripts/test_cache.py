"""What the release tool keeps between runs: where each part of the roots'
folder lives, and what names a check's rebuild."""
import os
import sys
import tempfile
import unittest
import unittest.mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
from release_tool import cache, check, untrusted  # noqa: E402

RECORD = os.path.join(HERE, "fixtures", "release", "program-1.0.0.record")


class Where(unittest.TestCase):
    def test_each_part_is_in_the_roots_folder_but_the_scratch_apart(self):
        top = cache.project.TOP
        cases = [("the downloads by default", cache.DOWNLOADS, {}, os.path.join(top, "build", "roots", "cache")),
                 ("the kept builds by default", cache.BUILDS, {}, os.path.join(top, "build", "roots", "builds")),
                 ("the kept roots in PROGRAM_ROOTS", cache.TREES, {"PROGRAM_ROOTS": "/srv/roots"}, "/srv/roots/trees"),
                 ("CI's base roots in PROGRAM_ROOTS", cache.BASE, {"PROGRAM_ROOTS": "/srv/roots"}, "/srv/roots/base"),
                 ("the scratch apart", cache.APART, {"PROGRAM_ROOTS": "/srv/roots"},
                  f"/var/tmp/program-roots.{os.geteuid()}")]
        for what, part, environ, expected in cases:
            with self.subTest(what):
                self.assertEqual(cache.where(part, environ), expected)
        with self.assertRaises(cache.util.Refused) as refused:
            cache.where("../elsewhere")
        self.assertIn("name one of cache builds trees scratch base apart", str(refused.exception))


class RebuildKey(unittest.TestCase):
    def key(self, record, source=b"source", mirrors=None):
        with tempfile.TemporaryDirectory() as work:
            tarball = os.path.join(work, "source.tar.gz")
            with open(tarball, "wb") as stream:
                stream.write(source)
            release = untrusted.Release(work, "1.0.0", {}, "record", record, "c" * 40, 0, [])
            with unittest.mock.patch.dict(os.environ, {"PROGRAM_MIRROR": "", "PROGRAM_SECURITY_MIRROR": "",
                                                       **(mirrors or {})}):
                return check.rebuild_key(tarball, release)

    def test_a_rebuild_is_named_by_its_source_record_and_mirrors_but_not_the_mirrors_dates(self):
        with open(RECORD) as stream:
            record = stream.read()
        key = self.key(record)
        self.assertEqual(self.key(record.replace("Sat, 11 Jul 2026", "Sun, 12 Jul 2026")), key)
        others = {"another source": (record, b"other"),
                  "another record": (record + "Extra: 1\n",),
                  "another mirror": (record, b"source", {"PROGRAM_MIRROR": "http://snapshot.example/"}),
                  "another security mirror": (record, b"source",
                                              {"PROGRAM_SECURITY_MIRROR": "http://snapshot.example/"})}
        for what, args in others.items():
            with self.subTest(what):
                self.assertNotEqual(self.key(*args), key)


if __name__ == "__main__":
    unittest.main()
