"""reprotest_runs.py on a small targets table and small logs of reprotest."""
import os
import stat
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import reprotest_runs  # noqa: E402
from release_tool import project  # noqa: E402

TABLE = project.parse_targets("amd64 x86_64-linux-musl x86_64-linux-gnu x86_64-linux-musl x86_64 - 12 deb\n"
                              "armhf armv7-linux-musleabihf arm-linux-gnueabihf arm-linux-musleabihf arm - 12 -\n"
                              "arm64 aarch64-linux-musl aarch64-linux-gnu aarch64-linux-musl aarch64 - 12 deb\n"
                              "riscv64 riscv64-linux-musl riscv64-linux-gnu riscv64-linux-musl riscv64 - 13 -\n")
PASSED = "building...\n=======================\nReproduction successful\n=======================\n"
FAILED = "".join(f"build line {n}\n" for n in range(200)) + \
    "Traceback (most recent call last):\n  File a\n  File b\n  File c\n  File d\nSystemExit: 1\n"


class Builds(unittest.TestCase):
    def test_each_artefact_of_the_release_has_its_workflow(self):
        amd64 = [("package", "build/package/program_*_amd64.deb", ""),
                 ("static", "build/static/program-*-x86_64-linux-musl.tar.gz", ""),
                 ("static-cross", "build/static-armhf/program-*-armv7-linux-musleabihf.tar.gz", "PROGRAM_ARCH=armhf"),
                 ("static-cross", "build/static-arm64/program-*-aarch64-linux-musl.tar.gz", "PROGRAM_ARCH=arm64"),
                 ("package-cross", "build/package-arm64/program_*_arm64.deb", "PROGRAM_ARCH=arm64")]
        riscv64 = ("static-cross", "build/static-riscv64/program-*-riscv64-linux-musl.tar.gz",
                   "PROGRAM_ARCH=riscv64")
        for release, expected in [(12, amd64), (13, amd64 + [riscv64]), (None, amd64 + [riscv64])]:
            with self.subTest(release=release):
                self.assertEqual(reprotest_runs.builds(TABLE, "amd64", release), expected)

    def test_another_host_cross_builds_amd64(self):
        found = reprotest_runs.builds(TABLE, "arm64", 12)
        self.assertIn(("static", "build/static/program-*-aarch64-linux-musl.tar.gz", ""), found)
        self.assertIn(("package-cross", "build/package-amd64/program_*_amd64.deb", "PROGRAM_ARCH=amd64"), found)

    def test_the_command_and_the_workflow_of_a_build(self):
        for preset, environment, artefact, line, name in [
                ("package", "", "build/package/program_*_amd64.deb", "cmake --workflow --preset package", "package"),
                ("static-cross", "PROGRAM_ARCH=armhf", "build/static-armhf/program-*-x.tar.gz",
                 "PROGRAM_ARCH=armhf cmake --workflow --preset static-cross", "static-armhf")]:
            with self.subTest(preset=preset):
                self.assertEqual(reprotest_runs.command(preset, environment), line)
                self.assertEqual(reprotest_runs.workflow(artefact), name)

    def test_the_file_order_variation_needs_fuse(self):
        self.assertEqual(reprotest_runs.variations(True), reprotest_runs.VARIATIONS)
        self.assertEqual(reprotest_runs.variations(False), reprotest_runs.VARIATIONS + ",-fileordering")


class Files(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def test_the_checkouts_artefact_is_the_control_build_where_there_is_one(self):
        checkout = os.path.join(self.folder.name, "checkout")
        os.makedirs(os.path.join(checkout, "build", "static"))
        with open(os.path.join(checkout, "build", "static", "program-1.0-x.tar.gz"), "w") as stream:
            stream.write("tarball")
        scratch = os.path.join(self.folder.name, "scratch")
        self.assertEqual(reprotest_runs.control(checkout, "build/package/program_*_amd64.deb", "1.0", scratch), [])
        options = reprotest_runs.control(checkout, "build/static/program-*-x.tar.gz", "1.0", scratch)
        self.assertEqual(options, [f"--control-build={scratch}/control/static"])
        with open(os.path.join(scratch, "control/static/source-root/build/static/program-1.0-x.tar.gz")) as stream:
            self.assertEqual(stream.read(), "tarball")

    def test_the_sudo_drops_the_host_and_is_executable(self):
        folder = reprotest_runs.sudo(self.folder.name)
        path = os.path.join(folder, "sudo")
        self.assertTrue(os.stat(path).st_mode & stat.S_IXUSR)
        with open(path) as stream:
            self.assertEqual(stream.read().splitlines()[1], 'if [ "$1" = -h ]; then shift 2; fi')

    def test_the_version_is_that_of_the_one_record(self):
        def listing(*names):
            with open(os.path.join(self.folder.name, "SHA256SUMS"), "w") as stream:
                stream.writelines(f"{'0' * 64}  {name}\n" for name in names)
        listing("program-1.2.3.record", "program-1.2.3.tar.gz")
        self.assertEqual(reprotest_runs.release_version(self.folder.name), "1.2.3")
        listing("program-1.2.3.record", "program-1.2.3.tar.gz", "program-1.2.4.record")
        with self.assertRaises(SystemExit):
            reprotest_runs.release_version(self.folder.name)


class Logs(unittest.TestCase):
    def test_a_passed_run_shows_its_last_line(self):
        self.assertEqual(reprotest_runs.last_line(PASSED), "=======================")
        self.assertEqual(reprotest_runs.last_line(""), "")

    def test_a_failed_run_shows_the_end_of_the_build_and_of_the_traceback(self):
        shown = reprotest_runs.failure_report(FAILED)
        self.assertEqual(shown[0], "build line 80")
        self.assertEqual(shown[119], "build line 199")
        self.assertEqual(shown[120:], ["  File b", "  File c", "  File d", "SystemExit: 1"])

    def test_a_failed_run_without_a_traceback_shows_the_end_of_its_output(self):
        self.assertEqual(reprotest_runs.failure_report("a\nb\n"), ["a", "b"])


if __name__ == "__main__":
    unittest.main()
