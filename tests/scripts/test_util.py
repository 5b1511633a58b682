"""What every part of the release tool shares: a file or folder made whole
or not at all, and a command run with its output in a log."""
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
from release_tool import util  # noqa: E402


def fails(_temporary):
    raise OSError("no room left")


def writes(whole):
    def make(temporary):
        with open(temporary, "w") as stream:
            stream.write("new")
        return whole
    return make


def fills(temporary):
    with open(os.path.join(temporary, "a"), "w") as stream:
        stream.write("new")
    return True


class Whole(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)
        self.path = os.path.join(self.work.name, "made")

    def test_what_is_not_made_whole_leaves_nothing_and_the_one_before_stays(self):
        for what, make in (("a make that fails", fails), ("a make that is not whole", writes(False))):
            with self.subTest(what):
                util.write_whole(self.path, "before")
                if make is fails:
                    self.assertRaises(OSError, util.made_whole, self.path, make)
                else:
                    self.assertFalse(util.made_whole(self.path, make))
                self.assertEqual(os.listdir(self.work.name), ["made"])
                with open(self.path) as stream:
                    self.assertEqual(stream.read(), "before")

    def test_a_file_or_folder_made_whole_is_in_place_readable_by_all(self):
        for what, make, folder, mode in (("a file", writes(True), False, 0o644), ("a folder", fills, True, 0o755)):
            with self.subTest(what):
                path = os.path.join(self.work.name, what)
                self.assertTrue(util.made_whole(path, make, folder=folder))
                self.assertEqual(os.stat(path).st_mode & 0o777, mode)
                self.assertNotIn(".new.", " ".join(os.listdir(self.work.name)))

    def test_a_folder_made_whole_takes_the_place_of_the_folder_there_or_leaves_it(self):
        os.mkdir(self.path)
        with open(os.path.join(self.path, "old"), "w") as stream:
            stream.write("before")
        self.assertRaises(OSError, util.made_whole, self.path, fails, folder=True, replace=True)
        self.assertEqual((os.listdir(self.work.name), os.listdir(self.path)), (["made"], ["old"]))
        # Only where asked: a published folder is never replaced.
        self.assertRaises(OSError, util.made_whole, self.path, fills, folder=True)
        self.assertEqual((os.listdir(self.work.name), os.listdir(self.path)), (["made"], ["old"]))
        self.assertTrue(util.made_whole(self.path, fills, folder=True, replace=True))
        self.assertEqual((os.listdir(self.work.name), os.listdir(self.path)), (["made"], ["a"]))


class Logged(unittest.TestCase):
    def test_each_command_adds_its_output_to_the_log_and_says_whether_it_succeeded(self):
        with tempfile.TemporaryDirectory() as work:
            log = os.path.join(work, "log")
            self.assertTrue(util.logged(["sh", "-c", "echo one"], log))
            self.assertFalse(util.logged(["sh", "-c", "echo two >&2; read line; exit 3"], log))
            with open(log) as stream:
                self.assertEqual(stream.read(), "one\ntwo\n")


if __name__ == "__main__":
    unittest.main()
