"""sourced.py: the shared shell code's variables, arrays and functions, read and run from Python."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sourced  # noqa: E402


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
