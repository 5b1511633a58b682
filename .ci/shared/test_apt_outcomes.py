"""The judgement of each outcome that the APT repository's stages make happen (.ci/shared/apt_outcomes.py)."""
import contextlib
import io
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import apt_outcomes  # noqa: E402


class Outcomes(unittest.TestCase):
    def test_an_outcome_needs_its_status_and_its_line(self):
        output = "repository: building\nrepository: no PROGRAM_SIGNING_KEY: unsigned\n"
        cases = [
            ("its status and line", 0, "^repository: no PROGRAM_SIGNING_KEY", True),
            ("another status", 2, "^repository: no PROGRAM_SIGNING_KEY", False),
            ("no such line", 0, "^repository: signed", False),
            ("the line not at its start", 0, "^no PROGRAM_SIGNING_KEY", False),
        ]
        for name, status, pattern, passes in cases:
            with self.subTest(name), contextlib.redirect_stdout(io.StringIO()) as said, \
                    contextlib.redirect_stderr(io.StringIO()):
                if passes:
                    apt_outcomes.judged("apt-outcomes", "no key", status, pattern, 0, output)
                    self.assertEqual(said.getvalue(),
                                     'apt-outcomes: no key: status 0, "repository: no PROGRAM_SIGNING_KEY: unsigned"\n')
                else:
                    with self.assertRaises(SystemExit):
                        apt_outcomes.judged("apt-outcomes", "no key", status, pattern, 0, output)


if __name__ == "__main__":
    unittest.main()
