"""This machine as the release tool asks of it (the host module): the
release that os-release names, and each question asked once a run."""
import os
import subprocess
import sys
import unittest
import unittest.mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from release_tool import host  # noqa: E402


class Release(unittest.TestCase):
    def test_the_release_is_the_number_of_os_release(self):
        for text, number, codename in [
            ('PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nVERSION_ID="12"\nVERSION_CODENAME=bookworm\n', 12,
             "bookworm"),
            ("# a comment\nVERSION_ID=13\n", 13, ""),
            ("VERSION_ID='13.1'\n", 13, ""),
            ('PRETTY_NAME="Debian GNU/Linux trixie/sid"\nID=debian\nVERSION_CODENAME=trixie\n', None, "trixie"),
        ]:
            with self.subTest(text):
                fields = host.fields_of(text)
                self.assertEqual((host.release_of(fields), fields.get("VERSION_CODENAME", "")), (number, codename))

    def test_each_question_is_asked_once_a_run(self):
        self.addCleanup(host.arch.cache_clear)
        self.addCleanup(host.os_release.cache_clear)
        host.arch.cache_clear()
        host.os_release.cache_clear()
        done = subprocess.CompletedProcess([], 0, "arm64\n", "")
        with unittest.mock.patch.object(host.subprocess, "run", return_value=done) as run, \
                unittest.mock.patch.object(host.platform, "freedesktop_os_release",
                                           return_value={"VERSION_ID": "13", "VERSION_CODENAME": "trixie"}) as read:
            asked = [host.arch(), host.arch(), host.release(), host.codename()]
        self.assertEqual(asked, ["arm64", "arm64", 13, "trixie"])
        self.assertEqual((run.call_count, read.call_count), (1, 1))

    def test_a_machine_without_os_release_has_no_release(self):
        self.addCleanup(host.os_release.cache_clear)
        host.os_release.cache_clear()
        with unittest.mock.patch.object(host.platform, "freedesktop_os_release", side_effect=OSError):
            self.assertEqual((host.release(), host.codename()), (None, ""))
