"""scripts/release-tool facts: each fact that shell callers ask, from the
project's own tables, on a machine made up (its architecture and release)."""
import os
import tempfile
import unittest
import unittest.mock

import scratch
from release_tool import facts, host, project, targets, util

TABLE = project.parse_targets("""
amd64  x86_64-linux-musl   x86_64-linux-gnu   x86_64-linux-musl   x86_64   -fcf-protection  12  deb
arm64  aarch64-linux-musl  aarch64-linux-gnu  aarch64-linux-musl  aarch64  -                12  deb
armhf  armv7-linux-musleabihf  arm-linux-gnueabihf  arm-linux-musleabihf  arm  -            12  -
riscv64 riscv64-linux-musl riscv64-linux-gnu  riscv64-linux-musl  riscv64  -                13  -
""")
RELEASE = os.path.join(scratch.HERE, "fixtures", "release")


class Facts(unittest.TestCase):
    def setUp(self):
        for name, value in [("arch", "amd64"), ("release", 12)]:
            patcher = unittest.mock.patch.object(host, name, lambda value=value: value)
            patcher.start()
            self.addCleanup(patcher.stop)
        patcher = unittest.mock.patch.object(project, "targets", lambda top=project.TOP: TABLE)
        patcher.start()
        self.addCleanup(patcher.stop)

    def test_each_fact_is_printed_one_a_line(self):
        for args, lines in [
            (["release-version", RELEASE], ["1.0.0"]),
            (["release-files", RELEASE], ["program-1.0.0-x86_64-linux-musl.tar.gz", "program-1.0.0.record",
                                          "program-1.0.0.tar.gz", "program_1.0.0_amd64.deb"]),
            (["releases"], ["bookworm", "trixie"]),
            (["host-arch"], ["amd64"]),
            (["host-release"], ["12"]),
            (["packaged-architectures"], ["amd64", "arm64"]),
            (["packaged-architectures", "13"], ["amd64", "arm64"]),
            (["static-targets"], ["amd64 x86_64-linux-musl static build/static -",
                                  "arm64 aarch64-linux-musl static-cross build/static-arm64 aarch64",
                                  "armhf armv7-linux-musleabihf static-cross build/static-armhf arm"]),
            (["static-targets", "13"], ["amd64 x86_64-linux-musl static build/static -",
                                        "arm64 aarch64-linux-musl static-cross build/static-arm64 aarch64",
                                        "armhf armv7-linux-musleabihf static-cross build/static-armhf arm",
                                        "riscv64 riscv64-linux-musl static-cross build/static-riscv64 riscv64"]),
            (["package-build", "amd64"], ["package build/package - -"]),
            (["package-build", "arm64"], ["package-cross build/package-arm64 aarch64-linux-gnu aarch64"]),
            (["build-folder", "armhf"], ["build/static-armhf"]),
        ]:
            with self.subTest(args):
                self.assertEqual(facts.lines_of(args), lines)

    def test_a_fact_asked_wrongly_is_refused_in_words(self):
        for args in ([], ["no-such-fact"], ["host-arch", "x"], ["releases", "12"], ["release-version"],
                     ["build-folder", "riscv64"], ["packaged-architectures", "twelve"]):
            with self.subTest(args), self.assertRaises(util.Stop) as refused:
                facts.lines_of(args)
            self.assertNotIn("Traceback", str(refused.exception))

    def test_the_releases_are_every_one_tested_on_those_that_build_nothing_too(self):
        with unittest.mock.patch.object(project, "targets", lambda top=project.TOP: TABLE[:1]):
            self.assertEqual(facts.lines_of(["releases"]), ["bookworm", "trixie"])

    def test_another_root_s_release_is_read_from_its_os_release(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "etc"))
            with open(os.path.join(root, "etc", "os-release"), "w") as stream:
                stream.write('VERSION_ID="13"\nVERSION_CODENAME=trixie\n')
            self.assertEqual(facts.lines_of(["host-release", root]) + facts.lines_of(["host-codename", root]),
                             ["13", "trixie"])

    def test_the_rows_are_the_table_s_columns_in_its_order_under_a_header(self):
        lines = targets.table_lines(TABLE[:2])
        self.assertEqual([line.split() for line in lines], [
            ["arch", "triple", "gnu", "musl", "cpu", "control_flow", "release", "deb"],
            ["amd64", "x86_64-linux-musl", "x86_64-linux-gnu", "x86_64-linux-musl", "x86_64", "-fcf-protection",
             "12", "deb"],
            ["arm64", "aarch64-linux-musl", "aarch64-linux-gnu", "aarch64-linux-musl", "aarch64", "-", "12", "deb"]])
