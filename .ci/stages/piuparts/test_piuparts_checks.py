"""The options and judgement of the piuparts runs (piuparts_checks)."""
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import piuparts_checks  # noqa: E402

PASSED_LOG = "0m0.1s INFO: Installation of program ok\n0m9.0s INFO: PASS: All tests.\n0m9.0s INFO: piuparts run ends.\n"


class Mirror(unittest.TestCase):
    def test_the_archive_itself_is_the_first_line_of_the_releases_own_suite(self):
        cases = [
            ("security first", ["deb http://s/debian-security/ bookworm-security main",
                                "deb http://d/debian/ bookworm main"], "http://d/debian/"),
            ("snapshots with options", ["deb [check-valid-until=no] http://snap/a bookworm-updates main",
                                        "deb [check-valid-until=no] http://snap-x/a bookworm main"], "http://snap-x/a"),
        ]
        for name, lines, mirror in cases:
            with self.subTest(name):
                self.assertEqual(piuparts_checks.main_mirror(lines), mirror)
        with self.assertRaises(SystemExit):
            piuparts_checks.main_mirror(["deb http://d/debian/ bookworm-updates main"])


class Options(unittest.TestCase):
    def test_a_run_goes_through_each_release_and_ignores_debconfs_folder_alone(self):
        options = piuparts_checks.options("b.tar.gz", "http://d/debian/", "tmp", "tmp/u.log", ["bookworm", "trixie"])
        self.assertEqual(options[-2:], ["--distribution=bookworm", "--distribution=trixie"])
        self.assertIn("--mirror=http://d/debian/ main", options)
        self.assertEqual([option for option in options if option.startswith("--ignore")],
                         ["--ignore=/var/cache/debconf/tmp.ci/"])
        self.assertIn("--no-upgrade-test", options)


class Judge(unittest.TestCase):
    def test_a_run_passes_on_its_status_and_its_logs_last_word(self):
        long_failure = "".join(f"line {number}\n" for number in range(100)) + "ERROR: FAIL: left files\n"
        cases = [
            ("passed", 0, PASSED_LOG, ["piuparts: bookworm passed"], True),
            ("failed", 1, long_failure, long_failure.splitlines()[-60:], False),
            ("status 0 with no pass in the log", 0, "0m1s INFO: piuparts run ends.\n",
             ["0m1s INFO: piuparts run ends."], False),
            ("a pass in the log with a failed status", 2, PASSED_LOG, PASSED_LOG.splitlines(), False),
            ("no log", 1, "", [], False),
        ]
        for name, status, log, lines, passed in cases:
            with self.subTest(name):
                self.assertEqual(piuparts_checks.judge("bookworm", log, status), (lines, passed))

    def test_a_run_that_stopped_before_its_log_began_has_an_empty_one(self):
        with tempfile.TemporaryDirectory() as folder:
            self.assertEqual(piuparts_checks.log_of(os.path.join(folder, "bookworm.log")), "")


if __name__ == "__main__":
    unittest.main()
