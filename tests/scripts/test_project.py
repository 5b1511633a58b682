"""The project as the release tool reads it: the targets table, what each
Debian release builds and needs, and the version's time stamp."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(TOP, "scripts"))
from release_tool import project, util  # noqa: E402

TABLE = """# a comment
amd64  x86_64-linux-musl   x86_64-linux-gnu   x86_64-linux-musl   x86_64   -fcf-protection  12  deb
arm64  aarch64-linux-musl  aarch64-linux-gnu  aarch64-linux-musl  aarch64  -                12  deb
riscv64 riscv64-linux-musl riscv64-linux-gnu  riscv64-linux-musl  riscv64  -                13  -
"""


class Targets(unittest.TestCase):
    def test_rows_become_named_fields(self):
        table = project.parse_targets(TABLE)
        self.assertEqual([t.arch for t in table], ["amd64", "arm64", "riscv64"])
        self.assertEqual((table[2].release, table[2].deb, table[1].gnu), (13, False, "aarch64-linux-gnu"))
        self.assertEqual(project.releases(table), [12, 13])

    def test_a_malformed_table_is_refused_naming_its_line(self):
        for text in ("amd64 x 12 deb\n", TABLE.replace("  12  deb", "  11  deb", 1),
                     TABLE.replace(" 13  -", " 13  yes"), TABLE + TABLE.splitlines()[1] + "\n"):
            with self.subTest(text=text), self.assertRaises(project.Malformed):
                project.parse_targets(text)

    def test_a_command_refuses_a_malformed_table_in_words(self):
        tree = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, tree)
        for folder in ("scripts", "cmake"):
            shutil.copytree(os.path.join(TOP, folder), os.path.join(tree, folder), symlinks=True)
        with open(os.path.join(tree, project.TABLE), "a+") as stream:
            stream.seek(0)
            number = len(stream.read().splitlines()) + 1
            stream.write("amd64 x\n")
        done = subprocess.run([os.path.join(tree, "scripts", "targets"), "releases"], capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stderr),
                         (util.REFUSED, f"targets: cmake/targets.txt line {number}: not a row of 8 fields: amd64 x\n"))

    def test_each_release_builds_its_targets_and_the_first_the_source(self):
        table = project.parse_targets(TABLE)
        self.assertEqual(project.artefacts(table, "1.0.0", 12), [
            "program-1.0.0-aarch64-linux-musl.tar.gz", "program-1.0.0-x86_64-linux-musl.tar.gz",
            "program-1.0.0.tar.gz", "program_1.0.0_amd64.deb", "program_1.0.0_arm64.deb"])
        self.assertEqual(project.artefacts(table, "1.0.0", 13), ["program-1.0.0-riscv64-linux-musl.tar.gz"])

    def test_a_root_needs_the_cross_tools_of_its_cross_targets_only(self):
        table = project.parse_targets(TABLE)
        bookworm = project.packages(project.built_in(table, 12), "amd64")
        self.assertIn("libc6:arm64", bookworm)
        self.assertIn("qemu-user-static", bookworm)
        self.assertNotIn("g++-x86_64-linux-gnu", bookworm)
        self.assertEqual(project.packages(project.built_in(table, 12)[:1], "amd64"), project.BASE_PACKAGES)


class Stamp(unittest.TestCase):
    def tree(self, changelog):
        tree = tempfile.mkdtemp()
        self.addCleanup(lambda: __import__("shutil").rmtree(tree))
        with open(os.path.join(tree, "CMakeLists.txt"), "w") as stream:
            stream.write("project(program VERSION 1.2.3 LANGUAGES CXX)\n")
        with open(os.path.join(tree, "CHANGELOG.md"), "w") as stream:
            stream.write(changelog)
        return tree

    def test_the_stamp_is_the_day_of_the_versions_entry_unless_set(self):
        tree = self.tree("# Changes\n\n## [Unreleased]\n\n## [1.2.3] - 2026-12-24\n\n- x\n")
        self.assertEqual(project.version(tree), "1.2.3")
        self.assertEqual(project.epoch(tree, {}), 1798070400)
        self.assertEqual(project.epoch(tree, {"SOURCE_DATE_EPOCH": "5"}), 5)

    def test_a_version_without_a_dated_entry_has_no_stamp(self):
        for text in ("## [Unreleased]\n\n## [1.2.30] - 2026-12-24\n", "## [1.2.3]\n"):
            with self.subTest(text=text), self.assertRaises(project.Malformed):
                project.epoch(self.tree(text), {})


class Started(unittest.TestCase):
    def test_the_tools_run_on_the_systems_python_whatever_python3_comes_first(self):
        # A python3 first on PATH (a virtual environment's, one built by
        # hand) may lack python3-debian, which the release tool reads records with.
        top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
        with tempfile.TemporaryDirectory() as fake:
            with open(os.path.join(fake, "python3"), "w") as stream:
                stream.write("#!/bin/sh\necho 'a python3 without python3-debian' >&2\nexit 97\n")
            os.chmod(os.path.join(fake, "python3"), 0o755)
            for command in (["scripts/targets", "codenames"], ["scripts/addresses.py", "get", "maintainer"]):
                with self.subTest(command[0]):
                    done = subprocess.run(command, cwd=top, env=dict(os.environ, PATH=f"{fake}:{os.environ['PATH']}"),
                                          capture_output=True, text=True)
                    self.assertEqual((done.returncode, done.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
