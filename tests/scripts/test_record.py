"""The record's fields that others take of it (the release tool's record
module): its time stamp, and the dates of the Release files its roots read."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from release_tool import record  # noqa: E402

RELEASE = """Origin: Debian
Label: Debian
Suite: stable
Codename: bookworm
Date: Sat, 10 Jan 2026 10:00:00 UTC
SHA256:
 0000000000000000000000000000000000000000000000000000000000000000 1 main/Contents-all
"""


class Fields(unittest.TestCase):
    def test_the_time_stamp_is_the_first_paragraph_s_field_as_written(self):
        for text, epoch in [
            ("Source: program\nSource-Date-Epoch: 1797897600\n\nDebian-Release: bookworm\n", "1797897600"),
            ("Source-Date-Epoch: 1797897600 seconds\n", "1797897600 seconds"),
            ("source-date-epoch: 1797897600\n", None),
            ("X-Source-Date-Epoch: 1797897600\n", None),
            ("Source: program\n\nSource-Date-Epoch: 1797897600\n", None),
        ]:
            with self.subTest(text):
                self.assertEqual(record.epoch_of(text), epoch)

    def test_each_release_file_gives_its_code_name_and_date(self):
        self.assertEqual(record.dates_of([RELEASE, RELEASE.replace("Codename: bookworm\n", "").replace(
            "Suite: stable", "Suite: bookworm-security"), "Origin: x\n"]), [
            "? ?", "bookworm Sat, 10 Jan 2026 10:00:00 UTC", "bookworm-security Sat, 10 Jan 2026 10:00:00 UTC"])
