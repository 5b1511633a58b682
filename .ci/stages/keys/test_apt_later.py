"""The judgements of apt a year on and of the arm64 package on amd64
(.ci/stages/keys/apt_later.py), on small logs and roots."""
import contextlib
import datetime
import io
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import apt_later  # noqa: E402

TODAY = datetime.date(2025, 3, 1)
APT = "Get:1 http://repository/apt stable InRelease\nReading package lists...\n"


def elf(machine, little=True):
    """The first bytes of an ELF file for MACHINE."""
    order = "little" if little else "big"
    return b"\x7fELF\x02" + (b"\x01" if little else b"\x02") + b"\x01" + bytes(9) + \
        (2).to_bytes(2, order) + machine.to_bytes(2, order) + bytes(44)


class YearOn(unittest.TestCase):
    def test_the_day_must_be_a_year_on_and_apt_silent(self):
        cases = [
            ("a year on", "2026-03-01\n" + APT, []),
            ("a day after, past midnight", "2026-03-02\n" + APT, []),
            ("today", "2025-03-01\n" + APT, ["apt ran on 2025-03-01, not a year after 2025-03-01"]),
            ("no day", APT, ["apt ran on Get:1 http://repository/apt stable InRelease, not a year after 2025-03-01"]),
            ("an empty log", "", ["apt ran on no day, not a year after 2025-03-01"]),
            ("the root's own complaint", "2026-03-01\n" + APT + apt_later.UNMOUNTED + "\n", []),
            ("an expired release", "2026-03-01\nE: Release file for x is expired\nW: Some index files failed\n",
             ["apt complained: E: Release file for x is expired", "apt complained: W: Some index files failed"]),
            ("a warning within a line", "2026-03-01\nnote W: not apt's\n", []),
        ]
        for name, log, problems in cases:
            with self.subTest(name):
                self.assertEqual(apt_later.year_on(log, TODAY), problems)


class Arm64(unittest.TestCase):
    def test_the_machine_field_is_read_in_the_files_byte_order(self):
        cases = [
            ("aarch64", elf(183), 183),
            ("x86-64", elf(62), 62),
            ("big-endian aarch64", elf(183, little=False), 183),
            ("no ELF file", b"#!/bin/sh\n" + bytes(30), None),
            ("too short", b"\x7fELF\x02\x01", None),
        ]
        for name, header, machine in cases:
            with self.subTest(name):
                self.assertEqual(apt_later.machine(header), machine)

    def test_a_root_passes_with_amd64_an_aarch64_executable_and_an_emulator(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "usr/bin"))
            with open(os.path.join(root, "usr/bin/program"), "wb") as stream:
                stream.write(elf(183))
            with self.assertRaises(SystemExit):  # no emulator yet
                apt_later.arm64_emulator("trixie", "amd64", root)
            emulator = os.path.join(root, "usr/bin/qemu-aarch64")
            with open(emulator, "w"):
                pass
            os.chmod(emulator, 0o755)
            self.assertEqual(apt_later.emulator(root), "/usr/bin/qemu-aarch64")
            self.assertEqual(apt_later.arm64_emulator("trixie", "amd64", root), "/usr/bin/qemu-aarch64")
            with self.assertRaises(SystemExit), contextlib.redirect_stderr(io.StringIO()):
                apt_later.arm64_emulator("trixie", "arm64", root)
            with open(os.path.join(root, "usr/bin/program"), "wb") as stream:
                stream.write(elf(62))
            with self.assertRaises(SystemExit), contextlib.redirect_stderr(io.StringIO()):
                apt_later.arm64_emulator("trixie", "amd64", root)


if __name__ == "__main__":
    unittest.main()
