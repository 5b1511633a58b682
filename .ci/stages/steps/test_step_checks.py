"""step_checks.py: a command run on a terminal of its own, with its lines
timed; the passphrase asked for during a build; the sentences that a
first release must leave behind."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import step_checks as steps  # noqa: E402

# A build step's log: its start, the check, the build's trace, its end.
BUILD_STEP = [(100.0, "steps: start sh -x 03.sh"), (101.0, "+ PROGRAM_SITE=/s PROGRAM_SIGNING_KEY=K scripts/publish "
                                                           "--check dist"),
              (110.0, "+ scripts/release"), (150.0, "release: done"), (151.0, "steps: exit 0")]
AFTER = "the passphrase was asked for {:.1f} s after the build began"
UNASKED = "the step built without asking for the passphrase before the build began"
OTHER_STEP = [(200.0, "steps: start sh -x 04.sh"), (201.0, "+ scripts/publish dist"), (210.0, "steps: exit 0")]


class Late(unittest.TestCase):
    def test_a_passphrase_asked_for_once_a_build_began_is_named(self):
        logs = [("03.log", BUILD_STEP), ("04.log", OTHER_STEP)]
        for name, asked, problems in [
            ("asked by the check, then when publishing", [50.0, 105.0, 205.0], []),
            ("asked during the build", [105.0, 140.0], [f"03.log: {AFTER.format(30.0)}"]),
            ("asked as the step ends", [105.0, 151.0], [f"03.log: {AFTER.format(41.0)}"]),
            ("never asked before the build", [50.0, 205.0], [f"03.log: {UNASKED}"]),
        ]:
            with self.subTest(name):
                self.assertEqual(steps.late(asked, logs), problems)

    def test_a_release_with_its_settings_is_a_build_too(self):
        logged = [(1.0, "steps: start"), (2.0, "+ PROGRAM_SITE=/s PROGRAM_SIGNING_KEY=K scripts/release"),
                  (9.0, "steps: exit 0")]
        self.assertEqual(len(steps.late([3.0], [("x", logged)])), 2)


class Unasked(unittest.TestCase):
    def test_each_request_on_no_terminal_is_named(self):
        for name, record, problems in [
            ("every request on a terminal", [(1.0, "asked on /dev/pts/3"), (2.0, "asked on /dev/pts/4")], []),
            ("a request refused", [(1.0, "asked on /dev/pts/3"), (2.0, "refused: no terminal")],
             ["the passphrase was asked for on no terminal: refused: no terminal"]),
            ("none", [], []),
        ]:
            with self.subTest(name):
                self.assertEqual(steps.unasked(record), problems)


class Left(unittest.TestCase):
    def test_each_line_that_says_a_placeholder_or_unpublished_is_named(self):
        texts = {"README.md": "Its source is `https://source.program.invalid/p.git`. Those addresses\n"
                              "are placeholders.\nfingerprints=none-published-yet\nfine\n",
                 "keys/README.md": "Where published.\nNone is published\nyet.\n",
                 "SECURITY.md": "The fingerprints are published in one place; never published only there.\n"}
        self.assertEqual([(path, number) for path, number, _ in steps.left(texts)],
                         [("README.md", 1), ("README.md", 2), ("README.md", 3), ("keys/README.md", 2)])


class Run(unittest.TestCase):
    def test_a_command_runs_on_a_terminal_with_its_lines_timed(self):
        scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, scratch)
        log = os.path.join(scratch, "log")
        self.assertEqual(steps.run(log, ["sh", "-c", r"tty; printf '0%%\r50%%\rdone\n'; printf 'last'; exit 3"]), 3)
        logged = steps.lines(log)
        self.assertEqual([text for _, text in logged][1:],
                         [logged[1][1], "done", "last", "steps: exit 3"])
        self.assertRegex(logged[1][1], r"^/dev/pts/[0-9]+$")
        self.assertEqual(logged, sorted(logged, key=lambda line: line[0]))


if __name__ == "__main__":
    unittest.main()
