"""The roots' scratch folder: where mmdebstrap unpacks them, and the
folders above it that the roots' own users must pass through."""
import os
import sys
import tempfile
import unittest
import unittest.mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
from release_tool import cache, roots  # noqa: E402


class Scratch(unittest.TestCase):
    def test_the_scratch_is_in_the_roots_folder(self):
        cases = [("by default", {}, os.path.join(cache.project.TOP, "build", "roots", "scratch")),
                 ("PROGRAM_ROOTS", {"PROGRAM_ROOTS": "/srv/roots"}, "/srv/roots/scratch")]
        for what, environ, expected in cases:
            with self.subTest(what):
                self.assertEqual(roots.scratch(environ), expected)

    def test_the_first_folder_that_others_may_not_pass_is_named(self):
        with tempfile.TemporaryDirectory() as work:
            home = os.path.join(work, "home")
            room = os.path.join(home, "program", "build", "roots", "scratch")
            os.makedirs(room)
            os.chmod(work, 0o755)
            build = os.path.dirname(os.path.dirname(room))
            cases = [("every folder passable", {}, []),
                     ("a home of mode 0700", {home: 0o700}, [home]),
                     ("a home of mode 0711", {home: 0o711}, []),
                     ("two closed, the uppermost first", {build: 0o700, home: 0o750}, [home, build]),
                     ("the scratch itself closed", {room: 0o700}, [])]
            for what, modes, expected in cases:
                with self.subTest(what):
                    for folder, mode in modes.items():
                        os.chmod(folder, mode)
                    try:
                        self.assertEqual(roots.unreachable(room), expected)
                    finally:
                        for folder in modes:
                            os.chmod(folder, 0o755)

    def test_a_scratch_that_the_roots_users_cannot_reach_moves_to_var_tmp(self):
        with tempfile.TemporaryDirectory() as work:
            os.chmod(work, 0o755)
            home = os.path.join(work, "home")
            environ = {"PROGRAM_ROOTS": os.path.join(home, "roots")}
            os.makedirs(environ["PROGRAM_ROOTS"])
            cases = [("a home that others may pass", 0o711, os.path.join(home, "roots", "scratch")),
                     ("a home of mode 0700", 0o700, os.path.join(cache.VAR_TMP, "program-roots.1000"))]
            for what, mode, expected in cases:
                with self.subTest(what), unittest.mock.patch.object(roots.os, "geteuid", lambda: 1000):
                    os.chmod(home, mode)
                    self.assertEqual(roots.scratch(environ), expected)

    def test_the_scratch_is_made_passable_and_only_as_this_users_folder(self):
        with tempfile.TemporaryDirectory() as work:
            room = os.path.join(work, "scratch")
            old = os.umask(0o077)
            try:
                roots.made_passable(room)
            finally:
                os.umask(old)
            self.assertEqual(os.stat(room).st_mode & 0o777, 0o711)
            for what, make in (("a link", lambda path: os.symlink(room, path)),
                               ("a file", lambda path: open(path, "w").close())):
                with self.subTest(what):
                    other = os.path.join(work, what.replace(" ", "-"))
                    make(other)
                    with self.assertRaises(roots.util.Refused) as refused:
                        roots.made_passable(other)
                    self.assertIn("is not a folder of this user's own", str(refused.exception))

    def test_mmdebstrap_unpacks_in_the_scratch(self):
        with tempfile.TemporaryDirectory() as work:
            log = os.path.join(work, "log")
            with unittest.mock.patch.dict(os.environ, {"PROGRAM_ROOTS": work}), \
                    unittest.mock.patch.object(roots.subprocess, "run") as run:
                run.return_value.returncode = 0
                self.assertTrue(roots.make("bookworm", [], ["amd64"], [], [], log))
            self.assertEqual(run.call_args.kwargs["env"]["TMPDIR"], os.path.join(work, "scratch"))


if __name__ == "__main__":
    unittest.main()
