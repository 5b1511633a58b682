"""Kept roots: what names one, that one is made whole or not at all, taken
only when it is the user's own alone, and only the newest of each Debian
release kept."""
import contextlib
import io
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
from release_tool import trees  # noqa: E402

LINES = ["deb http://deb.example/debian bookworm main", "deb http://sec.example/debian-security bookworm-security main"]
TEXTS = ["Date: Sat, 01 Jun 2024 00:00:00 UTC\n", "Date: Sun, 02 Jun 2024 00:00:00 UTC\n"]
PACKAGES = ["g++", "cmake", "musl-dev:arm64"]
ARGS = ("bookworm", LINES, PACKAGES, ["amd64", "arm64"], "minbase", TEXTS, "mmdebstrap 1.3.5")


class Key(unittest.TestCase):
    def test_what_a_root_is_made_of_names_it(self):
        key = trees.key_of(*ARGS)
        self.assertTrue(key.startswith("bookworm-") and key.endswith(".tar"))
        self.assertEqual(key, trees.key_of("bookworm", LINES[::-1], PACKAGES[::-1], ["amd64", "arm64"], "minbase",
                                           TEXTS[::-1], "mmdebstrap 1.3.5"))
        others = {"another release": ("trixie",) + ARGS[1:],
                  "another mirror": ("bookworm", LINES[:1]) + ARGS[2:],
                  "another package": ("bookworm", LINES, PACKAGES + ["file"]) + ARGS[3:],
                  "another architecture": ("bookworm", LINES, PACKAGES, ["amd64"]) + ARGS[4:],
                  "another host": ("bookworm", LINES, PACKAGES, ["arm64", "amd64"]) + ARGS[4:],
                  "another variant": ARGS[:4] + ("apt",) + ARGS[5:],
                  "a Release file changed": ARGS[:5] + ([TEXTS[0], TEXTS[1] + " "], ARGS[6]),
                  "another mmdebstrap": ARGS[:6] + ("mmdebstrap 1.5.7",)}
        for name, args in others.items():
            with self.subTest(name):
                self.assertNotEqual(trees.key_of(*args), key)


class Keeping(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.trees = os.path.join(self.work.name, "trees")
        self.name = trees.key_of(*ARGS)
        self.said = io.StringIO()
        self.made = []

    def tearDown(self):
        self.work.cleanup()

    def make(self, whole=True):
        def make(path):
            self.made.append(path)
            with open(path, "w") as stream:
                stream.write("root")
            return whole
        return make

    def kept_or_made(self, make):
        """The path of the root that kept_or_made() gives open, or None."""
        with contextlib.redirect_stdout(self.said):
            descriptor = trees.kept_or_made(self.trees, self.name, make, "release")
        if descriptor is None:
            return None
        path = os.path.join(self.trees, self.name)
        self.assertTrue(os.path.samestat(os.fstat(descriptor), os.stat(path)))
        os.close(descriptor)
        return path

    def test_a_root_is_made_once_under_a_temporary_name_then_taken(self):
        path = self.kept_or_made(self.make())
        self.assertEqual(path, os.path.join(self.trees, self.name))
        self.assertTrue(os.path.basename(self.made[0]).startswith(".new.bookworm-"))
        self.assertEqual(self.kept_or_made(self.make()), path)
        self.assertEqual(len(self.made), 1)
        self.assertIn("starts as the one kept in", self.said.getvalue())

    def test_a_root_that_is_not_made_whole_is_not_kept(self):
        self.assertIsNone(self.kept_or_made(self.make(whole=False)))
        self.assertEqual(sorted(os.listdir(self.trees)), [".bookworm.lock"])

    def test_the_newest_root_replaces_the_others_of_its_release_and_what_a_stopped_run_left(self):
        os.makedirs(self.trees)
        left = ["bookworm-old.tar", ".new.bookworm-stopped.tar", "trixie-kept.tar"]
        for name in left:
            open(os.path.join(self.trees, name), "w").close()
        self.kept_or_made(self.make())
        self.assertEqual(sorted(os.listdir(self.trees)), sorted([".bookworm.lock", self.name, "trixie-kept.tar"]))

    def test_a_root_that_another_user_could_change_is_made_afresh(self):
        path = self.kept_or_made(self.make())
        for folder, file in ((0o775, 0o644), (0o755, 0o664)):
            with self.subTest(folder=oct(folder), file=oct(file)):
                os.chmod(self.trees, folder)
                os.chmod(path, file)
                count = len(self.made)
                self.assertEqual(self.kept_or_made(self.make()), path)
                self.assertEqual(len(self.made), count + 1)
                self.assertIn("not this user's own alone", self.said.getvalue())


class Start(unittest.TestCase):
    def test_a_kept_root_is_unpacked_without_its_device_files_and_installs_nothing(self):
        options = trees.from_tarball(7)
        self.assertIn("--variant=custom", options)
        self.assertIn("--skip=update", options)
        self.assertIn("--setup-hook=tar -C \"$1\" '--exclude=./dev/*' -xf - <&7", options)
        self.assertFalse(any(option.startswith("--include") for option in options))


if __name__ == "__main__":
    unittest.main()
