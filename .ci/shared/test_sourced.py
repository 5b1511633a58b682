"""sourced.py: the shared shell code's variables, arrays and functions, read and run from Python."""
import glob
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sourced  # noqa: E402

# Arguments that a shell would split, expand or glob, were they not passed as words.
AWKWARD = ["two words", "$HOME", "*", ""]


def quietly(call, *args):
    """CALL's result with ARGS; what it and the programs it runs write on standard error is kept back, and
    written out only where it fails."""
    with tempfile.TemporaryFile() as said:
        kept = os.dup(2)
        os.dup2(said.fileno(), 2)
        try:
            return call(*args)
        except BaseException:
            os.dup2(kept, 2)
            said.seek(0)
            sys.stderr.buffer.write(said.read())
            raise
        finally:
            os.dup2(kept, 2)
            os.close(kept)


class Sourced(unittest.TestCase):
    def test_the_shared_codes_values_as_it_defines_them(self):
        self.assertEqual(sourced.value("doc_build"), "## How a release is built")
        self.assertEqual(sourced.value("follow_part"), 'for block in "$0"/*.sh; do sh -x "$block" || exit; done')
        self.assertIn("doc/*.md", sourced.values("docs_files"))
        self.assertEqual(sourced.values("user_command")[:3], ["runuser", "-u", sourced.value("ci_user")])

    def test_a_function_runs_with_its_arguments_and_a_failure_stops(self):
        self.assertEqual(sourced.shared("holds", sourced.TOP, "README.md").returncode, 0)
        with self.assertRaises(SystemExit) as stopped:
            sourced.output("holds", sourced.TOP, "no-such-file")
        self.assertIn("lacks no-such-file", str(stopped.exception))

    def test_the_roots_code_is_sourced_too(self):
        self.assertEqual(sourced.shared("declare", "-F", "base_root", "in_root", stdout=subprocess.DEVNULL).returncode,
                         0)

    def test_a_function_and_a_script_get_their_arguments_word_for_word(self):
        self.assertEqual(sourced.output("printf", "[%s]", *AWKWARD), "[two words][$HOME][*][]")
        script = 'holds "$1" "$2" && shift 2 && printf "[%s]" "$#" "$@"'
        self.assertEqual(sourced.printed(script, sourced.TOP, "README.md", *AWKWARD), "[4][two words][$HOME][*][]")
        done = subprocess.run(sourced.command(script, sourced.TOP, "README.md", *AWKWARD), cwd=sourced.TOP,
                              stdout=subprocess.PIPE, text=True)
        self.assertEqual((done.returncode, done.stdout), (0, "[4][two words][$HOME][*][]"))

    def test_the_caller_chooses_the_standard_input(self):
        self.assertEqual(sourced.run("cat", input="typed", stdout=subprocess.PIPE, text=True).stdout, "typed")
        self.assertEqual(sourced.run("cat", stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True).stdout, "")

    def test_a_failure_is_said_and_its_status_kept(self):
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "log")
            done = sourced.shared("holds", sourced.TOP, "no-such-file", log=log)
            with open(log) as stream:
                said = stream.read()
        self.assertEqual(done.returncode, 1)
        # both outputs in the log, the strict shell's line naming what failed with them
        self.assertIn(f"ci: {sourced.TOP} lacks no-such-file\n", said)
        self.assertIn("failed with status 1", said)
        self.assertEqual(sourced.run("exit 3").returncode, 3)
        cases = [
            # what runs, what the refusal starts with (its standard error) and ends with
            (("exit 3",), "", "ci: exit 3 failed (status 3)"),
            (("true",), "", "ci: true failed (status 0)"),
            (('echo "$1" >&2 && false', "said first"), "said first\n",
             'ci: echo "$1" >&2 && false said first failed (status 1)'),
        ]
        for words, first, last in cases:
            with self.subTest(words[0]), self.assertRaises(SystemExit) as stopped:
                sourced.printed(*words)
            refusal = str(stopped.exception)
            self.assertTrue(refusal.startswith(first) and refusal.endswith(last), refusal)

    def test_the_docs_parts_and_the_part_under_a_heading(self):
        with tempfile.TemporaryDirectory() as folder:
            parts = sourced.doc_parts(os.path.join(folder, "parts"))
            found = [sourced.part_of(parts, heading) for heading in ("doc_build", "doc_check")]
            self.assertNotEqual(*found)
            self.assertTrue(all(glob.glob(os.path.join(part, "*.sh")) for part in found))
            with self.assertRaises(SystemExit) as stopped:
                sourced.part_of(os.path.join(folder, "parts"), "ci_user")
        self.assertIn("ci: no part of the docs under", str(stopped.exception))

    def test_the_run_keys_are_made_and_used_from_then_on(self):
        before = dict(os.environ)
        with tempfile.TemporaryDirectory() as folder:
            home = os.path.join(folder, "gnupg")
            try:
                keys = quietly(sourced.run_keys, home)
                self.assertEqual((os.environ["GNUPGHOME"], os.environ["PROGRAM_KEYS"]), (home, f"{home}.keys"))
                self.assertEqual([len(key) for key in keys], [40, 40])
                self.assertEqual(os.listdir(f"{home}.keys"), [f"{keys[0]}.asc"])
            finally:
                subprocess.run(["gpgconf", "--kill", "all"], env=dict(os.environ, GNUPGHOME=home))
                os.environ.clear()
                os.environ.update(before)


if __name__ == "__main__":
    unittest.main()
