""".ci/shared/artefact_checks.py on small fixtures of what the tools print."""
import io
import os
import sys
import tarfile
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import artefact_checks  # noqa: E402
import hardening  # noqa: E402
from release_tool import project  # noqa: E402

TABLE = project.parse_targets("amd64 x86_64-linux-musl x86_64-linux-gnu x86_64-linux-musl x86_64 - 12 deb\n"
                              "arm64 aarch64-linux-musl aarch64-linux-gnu aarch64-linux-musl aarch64 - 12 deb\n"
                              "riscv64 riscv64-linux-musl riscv64-linux-gnu riscv64-linux-musl riscv64 - 13 -\n")
HELP = """Options:
    --nocfprotection, -b
            Do not require that the checked binaries be built with control
            flow protection.
"""
MANUAL = """PROGRAM(1)                  General Commands Manual                 PROGRAM(1)

NAME
       program - reads a graph

OPTIONS
       graph-file
              the graph to read

program 1.2.0                       2024-01-01                      PROGRAM(1)
"""
# readelf --program-headers --dynamic of a static executable, and the lines
# that a dynamically linked one has besides.
STATIC = """Program Headers:
  Type           Offset   VirtAddr           PhysAddr           FileSiz  MemSiz   Flg Align
  LOAD           0x000000 0x0000000000000000 0x0000000000000000 0x0004e8 0x0004e8 R   0x1000
  GNU_STACK      0x000000 0x0000000000000000 0x0000000000000000 0x000000 0x000000 RW  0x10

There is no dynamic section in this file.
"""
INTERP = "  INTERP         0x000318 0x0000000000000318 0x0000000000000318 0x00001c 0x00001c R   0x1\n"
NEEDED = " 0x0000000000000001 (NEEDED)             Shared library: [libc.so.6]\n"


class Package(unittest.TestCase):
    def test_the_row_of_each_architecture(self):
        for arch, release, row in [
                ("amd64", 12, "build/package - -"),
                ("arm64", 12, "build/package-arm64 aarch64-linux-gnu aarch64"),
                ("riscv64", 13, "build/package-riscv64 riscv64-linux-gnu riscv64"),
                ("riscv64", None, "build/package-riscv64 riscv64-linux-gnu riscv64")]:
            with self.subTest(arch=arch, release=release):
                self.assertEqual(artefact_checks.target_row(TABLE, arch, "amd64", release), row)

    def test_an_architecture_that_no_target_of_the_release_is_fails(self):
        for arch in ("riscv64", "mips64el"):
            with self.subTest(arch=arch), self.assertRaisesRegex(hardening.Failure, f"ci: {arch} is no target"):
                artefact_checks.target_row(TABLE, arch, "amd64", 12)

    def test_only_the_c_library_is_a_dependency(self):
        for depends, good in [("libc6 (>= 2.34)", True), ("libc6 (>= 2.3.4)", True),
                              ("libc6 (>= 2.34), libstdc++6 (>= 12)", False), ("libc6", False),
                              ("libc6 (= 2.34)", False), ("", False)]:
            with self.subTest(depends=depends):
                self.assertEqual(artefact_checks.depends_problem(depends),
                                 None if good else f"ci: depends on {depends}")

    def test_branch_protection_is_left_out_where_hardening_check_knows_it(self):
        self.assertEqual(artefact_checks.unneeded(HELP), ["--nostackprotector", "--nofortify", "--nocfprotection"])
        self.assertEqual(artefact_checks.unneeded(HELP + "    --nobranchprotection, -B\n")[-1],
                         "--nobranchprotection")

    def test_the_manual_page_has_its_options_and_its_version(self):
        lacks = "ci: the manual page lacks its options or its version"
        for text, version, problem in [(MANUAL, "1.2.0", None), (MANUAL, "1.3.0", lacks),
                                       (MANUAL.replace("\nOPTIONS", "\nSYNOPSIS"), "1.2.0", lacks),
                                       (MANUAL.replace("\nOPTIONS", "\n  OPTIONS"), "1.2.0", lacks)]:
            with self.subTest(version=version, text=text[100:130]):
                self.assertEqual(artefact_checks.manual_problem(text, version), problem)


class Tarball(unittest.TestCase):
    def test_every_member_is_in_the_folder_named_as_the_tarball(self):
        name = "program-1.0-x86_64-linux-musl"
        for names, good in [([name, f"{name}/bin", f"{name}/bin/program"], True),
                            ([f"./{name}/bin/program"], True),
                            ([name, f"{name}/bin/program", "stray"], False),
                            (["program-1.0/bin/program"], False), ([], False)]:
            with self.subTest(names=names):
                self.assertEqual(artefact_checks.tops_problem(names, f"d/{name}.tar.gz", name),
                                 None if good else f"ci: d/{name}.tar.gz holds more than {name}/")

    def test_an_interpreter_or_a_shared_library_is_found(self):
        for text, found in [(STATIC, []), (INTERP + STATIC, [INTERP.rstrip("\n")]),
                            (STATIC + NEEDED, [NEEDED.rstrip("\n")])]:
            with self.subTest(found=found):
                self.assertEqual(artefact_checks.linked(text), found)

    def test_the_first_file_lacking_is_named(self):
        with tempfile.TemporaryDirectory() as folder:
            os.makedirs(os.path.join(folder, "bin"))
            open(os.path.join(folder, "bin", "program"), "w").close()
            os.makedirs(os.path.join(folder, "share"))
            self.assertIsNone(artefact_checks.lacking(folder, ["bin/program"]))
            self.assertEqual(artefact_checks.lacking(folder, ["bin/program", "share", "a", "b"]),
                             f"ci: {folder} lacks share")

    def test_a_tarball_with_a_stray_member_fails_before_its_executable_is_read(self):
        with tempfile.TemporaryDirectory() as scratch:
            tarball = os.path.join(scratch, "program-1.0-x.tar.gz")
            with tarfile.open(tarball, "w:gz") as archive:
                for member in ("program-1.0-x/bin/program", "stray"):
                    archive.addfile(tarfile.TarInfo(member), io.BytesIO(b""))
            unpacked = os.path.join(scratch, "unpacked")
            os.mkdir(unpacked)
            with self.assertRaisesRegex(hardening.Failure, "holds more than program-1.0-x/"):
                artefact_checks.check_tarball(tarball, unpacked, ["bin/program"])


if __name__ == "__main__":
    unittest.main()
