"""The fresh roots of .ci/shared/roots.sh: made from the sources that the release
tool names, and not made at all where it names none, with mmdebstrap made
up."""
import os
import subprocess
import tempfile
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# An mmdebstrap that writes its words, a line each, into the file
# $MMDEBSTRAP_WORDS and makes an empty root in the folder that it is given.
MMDEBSTRAP = """#!/bin/sh
printf '%s\\n' "$@" >"$MMDEBSTRAP_WORDS"
mkdir -p "$5/etc"
"""
SNAPSHOT = "http://snapshot.example/archive/debian/20261201T000000Z/"


class BaseRoot(unittest.TestCase):
    def base_root(self, mirror, strict="source scripts/strict.sh && ", command=None):
        """base_root's status, its errors and mmdebstrap's words (None where
        it did not run), with PROGRAM_MIRROR and PROGRAM_SECURITY_MIRROR
        MIRROR, in a shell that runs STRICT first, or through COMMAND."""
        with tempfile.TemporaryDirectory() as scratch:
            fake = os.path.join(scratch, "bin")
            os.mkdir(fake)
            with open(os.path.join(fake, "mmdebstrap"), "w") as stream:
                stream.write(MMDEBSTRAP)
            os.chmod(os.path.join(fake, "mmdebstrap"), 0o755)
            words = os.path.join(scratch, "words")
            env = dict(os.environ, PATH=f"{fake}:{os.environ['PATH']}", PROGRAM_ROOTS=os.path.join(scratch, "roots"),
                       PROGRAM_MIRROR=mirror, PROGRAM_SECURITY_MIRROR=mirror, MMDEBSTRAP_WORDS=words)
            command = command or ["bash", "-c", strict + 'source .ci/shared/roots.sh && base_root "$1"', "bash",
                                  "bookworm"]
            done = subprocess.run(command, cwd=TOP, env=env, capture_output=True, text=True)
            if not os.path.exists(words):
                return done.returncode, done.stderr, None
            with open(words) as stream:
                return done.returncode, done.stderr, stream.read().splitlines()

    def test_a_root_is_made_from_the_release_tools_mirrors(self):
        status, _, words = self.base_root(SNAPSHOT)
        self.assertEqual(status, 0)
        self.assertEqual(words[-3:], [f"deb [check-valid-until=no] {SNAPSHOT} bookworm main",
                                      f"deb [check-valid-until=no] {SNAPSHOT} bookworm-updates main",
                                      f"deb [check-valid-until=no] {SNAPSHOT} bookworm-security main"])

    def test_the_stages_in_python_reach_the_roots_through_a_script(self):
        status, _, words = self.base_root(SNAPSHOT, command=[os.path.join(TOP, ".ci/shared/roots"), "base", "bookworm"])
        self.assertEqual((status, words[-1]), (0, f"deb [check-valid-until=no] {SNAPSHOT} bookworm-security main"))
        for wrong in (["base"], ["in", "/"], ["made", "bookworm"]):
            with self.subTest(wrong):
                status, said, words = self.base_root(SNAPSHOT, command=[os.path.join(TOP, ".ci/shared/roots")] + wrong)
                self.assertEqual((status, words), (2, None))
                self.assertIn("usage: .ci/shared/roots", said)

    def test_no_root_is_made_where_the_release_tool_names_no_mirrors(self):
        # mmdebstrap given no sources would make the root from its own default mirror.
        for name, strict in (("in a strict script", "source scripts/strict.sh && "), ("in a plain shell", "")):
            with self.subTest(name):
                status, said, words = self.base_root("ftp://snapshot.example/", strict)
                self.assertNotEqual(status, 0)
                self.assertIsNone(words)
                self.assertIn("PROGRAM_MIRROR and PROGRAM_SECURITY_MIRROR must both be http or https addresses", said)


if __name__ == "__main__":
    unittest.main()
