"""Kept builds: what names one, and that one is taken whole or not at all,
also after a run killed while it kept one."""
import contextlib
import io
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
from release_tool import kept  # noqa: E402

LINES = ["deb http://deb.example/debian bookworm main", "deb http://deb.example/debian bookworm-updates main",
         "deb [check-valid-until=no] http://sec.example/debian-security/ bookworm-security main"]
INDEXES = {"bookworm": (LINES, ["Date: Sat, 01 Jun 2024 00:00:00 UTC\n", "Date: Sun, 02 Jun 2024 00:00:00 UTC\n"])}
SETTINGS = {"SOURCE_DATE_EPOCH": "1700000000", "ARCH": "amd64"}


def made(folder, files):
    os.makedirs(folder)
    for name, text in files.items():
        with open(os.path.join(folder, name), "w") as stream:
            stream.write(text)
    return folder


class Key(unittest.TestCase):
    def test_each_suite_is_asked_for_its_signed_release_file(self):
        self.assertEqual(kept.sources.release_files(kept.sources.one_line(LINES)), [
            "http://deb.example/debian/dists/bookworm-updates/InRelease",
            "http://deb.example/debian/dists/bookworm/InRelease",
            "http://sec.example/debian-security/dists/bookworm-security/InRelease"])

    def test_what_a_build_is_made_of_names_it(self):
        key = kept.key_of("a" * 40, 1700000000, SETTINGS, INDEXES)
        lines, texts = INDEXES["bookworm"]
        self.assertEqual(key, kept.key_of("a" * 40, 1700000000, dict(reversed(SETTINGS.items())),
                                          {"bookworm": (lines[::-1], texts[::-1])}))
        others = [("another commit", ("a" * 39 + "b", 1700000000, SETTINGS, INDEXES)),
                  ("another time stamp", ("a" * 40, 1700000001, SETTINGS, INDEXES)),
                  ("another setting", ("a" * 40, 1700000000, dict(SETTINGS, CI="true"), INDEXES)),
                  ("another mirror", ("a" * 40, 1700000000, SETTINGS, {"bookworm": (lines[:2], texts)})),
                  ("a Release file changed", ("a" * 40, 1700000000, SETTINGS,
                                              {"bookworm": (lines, [texts[0], texts[1] + " "])})),
                  ("another Debian release", ("a" * 40, 1700000000, SETTINGS, {"trixie": INDEXES["bookworm"]}))]
        for name, args in others:
            with self.subTest(name):
                self.assertNotEqual(kept.key_of(*args), key)


class Keeping(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.kept = os.path.join(self.work.name, "builds")
        self.into = made(os.path.join(self.work.name, "into"), {})

    def tearDown(self):
        self.work.cleanup()

    def test_a_kept_build_is_taken_whole_and_replaces_the_one_before(self):
        kept.keep(self.kept, "k1", made(os.path.join(self.work.name, "one"), {"a": "1"}), "test")
        lock = os.stat(os.path.join(self.kept, ".lock"))
        kept.keep(self.kept, "k2", made(os.path.join(self.work.name, "two"), {"a": "2", "b": "2"}), "test")
        # Another run waits on the same lock, not on one made anew.
        self.assertTrue(os.path.samestat(os.stat(os.path.join(self.kept, ".lock")), lock))
        self.assertFalse(kept.taken(self.kept, "k1", self.into, "test"))
        self.assertTrue(kept.taken(self.kept, "k2", self.into, "test"))
        self.assertEqual(sorted(os.listdir(self.into)), ["a", "b"])
        self.assertEqual(sorted(name for name in os.listdir(self.kept) if name != ".lock"), ["k2"])

    def test_a_kept_build_that_others_could_change_is_not_taken(self):
        build = made(os.path.join(self.work.name, "build"), {"a": "1"})
        cases = [("a file others can write", lambda path: os.chmod(os.path.join(path, "a"), 0o666)),
                 ("a folder its group can write", lambda path: os.chmod(path, 0o775)),
                 ("a file that is a link", lambda path: (os.remove(os.path.join(path, "a")),
                                                         os.symlink(os.path.join(build, "a"),
                                                                    os.path.join(path, "a"))))]
        for name, change in cases:
            with self.subTest(name):
                kept.keep(self.kept, name, build, "test")
                change(os.path.join(self.kept, name))
                with contextlib.redirect_stdout(io.StringIO()) as said:
                    self.assertFalse(kept.taken(self.kept, name, self.into, "test"))
                self.assertIn("is not this user's own alone; building afresh", said.getvalue())
                self.assertEqual(os.listdir(self.into), [])

    def test_a_run_killed_while_it_keeps_leaves_nothing_that_is_taken(self):
        build = made(os.path.join(self.work.name, "build"), {"a": "1", "b": "2"})
        # The run is killed, with no chance to clean up, after its first file.
        killed = ("import os, shutil, signal, sys\n"
                  f"sys.path.insert(0, {os.path.join(HERE, '..', '..', 'scripts')!r})\n"
                  "from release_tool import kept\n"
                  "copy = shutil.copy\n"
                  "def dying(*args):\n"
                  "    copy(*args)\n"
                  "    os.kill(os.getpid(), signal.SIGKILL)\n"
                  "shutil.copy = dying\n"
                  f"kept.keep({self.kept!r}, 'k', {build!r}, 'test')\n")
        done = subprocess.run([sys.executable, "-B", "-c", killed])
        self.assertEqual(done.returncode, -9)
        self.assertFalse(kept.taken(self.kept, "k", self.into, "test"))
        kept.keep(self.kept, "k", build, "test")
        self.assertEqual(sorted(name for name in os.listdir(self.kept) if name != ".lock"), ["k"])
        self.assertTrue(kept.taken(self.kept, "k", self.into, "test"))
        self.assertEqual(sorted(os.listdir(self.into)), ["a", "b"])


if __name__ == "__main__":
    unittest.main()
