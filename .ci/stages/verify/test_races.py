"""The judgement of the check's part in the races of .ci/verify-races
(.ci/races.py), on small fixtures."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import races  # noqa: E402

OPEN = "ci: the shell is still open"
SWAPPED = "swapped SHA256SUMS program-1.0.0.tar.gz as soon as SHA256SUMS was closed"
# An interactive shell shows the part's lines as it reads them.
ECHOED = '>     echo "Stop: not a regular file of the download: $unread; nothing was checked." >&2\n'
REFUSED = ECHOED + "program-1.0.0.tar.gz: FAILED\nsha256sum: WARNING: 1 computed checksum did NOT match\n" + OPEN
MATCHED = ECHOED + races.MATCHES + "\n" + OPEN
DEVICE = ECHOED + "$ > Stop: not a regular file of the download: release/program_1.0.0_amd64.deb; nothing was " \
    "checked.\n" + OPEN


class Judge(unittest.TestCase):
    def test_a_refusal_or_a_check_of_the_copy_alone_passes(self):
        for name, race, log, swapped in (("the swapped sum refused", "sums-and-source", REFUSED, SWAPPED),
                                         ("the copy checked", "source", MATCHED, SWAPPED),
                                         ("the device refused", races.DEVICE, DEVICE, "")):
            with self.subTest(name):
                self.assertEqual(races.faults(race, log, swapped, b"#!/usr/bin/python3\n", False, OPEN), [])

    def test_each_way_of_getting_past_the_race_is_named(self):
        cases = [
            ("no swap", dict(swapped=""), "the race did not happen"),
            ("the swapped source run", dict(ran=True), "the swapped source's check ran"),
            ("the swapped source unpacked", dict(script=races.SWAPPED_SCRIPT + b"/h/ran\n"),
             "it unpacked the swapped source"),
            ("the shell closed", dict(log=REFUSED.replace(OPEN, "")), "it closed the shell"),
            ("the refusal's echo alone", dict(log=ECHOED + OPEN), "it neither refused the folder nor found"),
            ("the device read", dict(race=races.DEVICE, log=REFUSED), "it did not refuse the device"),
        ]
        for name, changes, fault in cases:
            with self.subTest(name):
                given = dict(race="source", log=REFUSED, swapped=SWAPPED, script=b"", ran=False, still_open=OPEN)
                given.update(changes)
                self.assertTrue(any(found.startswith(fault) for found in races.faults(**given)),
                                races.faults(**given))

    def test_the_outcome_is_the_first_refusal_or_match_without_the_prompts(self):
        self.assertEqual(races.outcome(DEVICE), "Stop: not a regular file of the download: "
                         "release/program_1.0.0_amd64.deb; nothing was checked.")
        self.assertEqual(races.outcome(REFUSED), "program-1.0.0.tar.gz: FAILED")
        self.assertEqual(races.outcome(MATCHED), races.MATCHES)


class Swap(unittest.TestCase):
    def test_the_forged_sums_list_the_swapped_source_and_keep_the_rest(self):
        with tempfile.TemporaryDirectory() as folder:
            signed, out = os.path.join(folder, "signed"), os.path.join(folder, "out")
            os.mkdir(signed)
            lines = [f"{'1' * 64}  program-1.0.0.record\n", f"{'2' * 64}  program-1.0.0.tar.gz\n"]
            with open(os.path.join(signed, "SHA256SUMS"), "w") as stream:
                stream.writelines(lines)
            races.write_swaps(signed, out, "1.0.0", b"forged")
            with open(os.path.join(out, "sums-and-source", "SHA256SUMS")) as stream:
                self.assertEqual(stream.readlines(), [lines[0], races.hashlib.sha256(b"forged").hexdigest()
                                                      + "  program-1.0.0.tar.gz\n"])
            for race in races.SWAPS:
                with open(os.path.join(out, race, "program-1.0.0.tar.gz"), "rb") as stream:
                    self.assertEqual(stream.read(), b"forged")


if __name__ == "__main__":
    unittest.main()
