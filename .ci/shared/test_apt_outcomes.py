"""The judgements of the APT repository's outcomes (.ci/shared/apt_outcomes.py),
the next version's package (.ci/shared/next_package.py) and the maintainer's keys
(.ci/shared/maintainer_keys.py)."""
import contextlib
import io
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import apt_outcomes  # noqa: E402
import maintainer_keys  # noqa: E402
import next_package  # noqa: E402

A = "A" * 40
B = "B" * 64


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

    def test_the_readmes_fingerprints_are_those_of_keys(self):
        cases = [
            ("none published, none there", "none-published-yet", [], None),
            ("one of each", A, [f"{A}.asc"], None),
            ("two, in order", f"{A} {B}", [f"{B}.asc", f"{A}.asc"], None),
            ("none published, one there", "none-published-yet", [f"{A}.asc"],
             f"the README's fingerprints are none-published-yet, and keys/ holds {A}"),
            ("one published, none there", A, [], f"the README's fingerprints are {A}, and keys/ holds none"),
            ("another order", f"{B} {A}", [f"{A}.asc", f"{B}.asc"],
             f"the README's fingerprints are {B} {A}, and keys/ holds {A} {B}"),
        ]
        for name, line, names, problem in cases:
            with self.subTest(name):
                readme = f"Intro\nfingerprints={line}\nmore\n"
                self.assertEqual(apt_outcomes.fingerprints_problem(readme, names), problem)
        self.assertIsNotNone(apt_outcomes.fingerprints_problem("no line\n", []))

    def test_the_key_of_a_folder_but_another(self):
        with tempfile.TemporaryDirectory() as folder:
            for name in (A, B):
                open(os.path.join(folder, f"{name}.asc"), "w").close()
            self.assertEqual(apt_outcomes.key_of(folder, but=A), B)
            with self.assertRaises(SystemExit):
                apt_outcomes.key_of(folder)


class NextPackage(unittest.TestCase):
    def test_the_next_version(self):
        for version, after in (("1.0.0", "1.0.1"), ("1.2.9", "1.2.10"), ("7", "8")):
            with self.subTest(version):
                self.assertEqual(next_package.next_version(version), after)
        with self.assertRaises(SystemExit):
            next_package.next_version("1.0.0~rc")

    def test_the_next_versions_files(self):
        cmake = "cmake_minimum_required(VERSION 3.25)\nproject(program VERSION 1.0.0 LANGUAGES CXX)\n"
        changelog = "# Changelog\n\n## [Unreleased]\n\n- a change\n\n## [1.0.0] - 2026-01-01\n"
        self.assertEqual(next_package.versioned(cmake, changelog, "1.0.0", "2026-12-25"), (
            cmake.replace("VERSION 1.0.0", "VERSION 1.0.1"),
            changelog.replace("## [Unreleased]", "## [1.0.1] - 2026-12-25")))
        for name, texts in (("another version", (cmake.replace("1.0.0", "1.0.10"), changelog)),
                            ("nothing unreleased", (cmake, changelog.replace("[Unreleased]", "[1.0.1]")))):
            with self.subTest(name), self.assertRaises(SystemExit):
                next_package.versioned(*texts, "1.0.0", "2026-12-25")


class MaintainerKeys(unittest.TestCase):
    def test_each_part_makes_a_new_key(self):
        made = "doc/releasing.md's part on the signing keys made no key"
        cases = [
            ("two new keys", [A, B], [[f"{A}.asc", "README.md"], [f"{A}.asc", f"{B}.asc"]], None),
            ("the same key twice", [A, A], [[f"{A}.asc"], [f"{A}.asc"]], made),
            ("a key not kept", [A, B], [[f"{A}.asc"], [f"{A}.asc"]], made),
            ("no fingerprint printed", [A, "done"], [[f"{A}.asc"], [f"{A}.asc", "done.asc"]], made),
        ]
        for name, printed, kept, problem in cases:
            with self.subTest(name):
                self.assertEqual(maintainer_keys.made_problem(printed, kept), problem)

    def test_gpg_reads_the_passphrase_from_its_file(self):
        self.assertEqual(maintainer_keys.settings("/home/ci/passphrase").splitlines(),
                         ["batch", "pinentry-mode loopback", "passphrase-file /home/ci/passphrase"])


if __name__ == "__main__":
    unittest.main()
