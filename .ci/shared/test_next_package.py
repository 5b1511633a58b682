"""The next version's package that the APT repository's stages publish (.ci/shared/next_package.py)."""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import next_package  # noqa: E402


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


if __name__ == "__main__":
    unittest.main()
