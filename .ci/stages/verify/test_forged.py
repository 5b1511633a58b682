"""The forged releases of the check's stage and the judgement of its stop
(.ci/forged.py), on small fixtures."""
import io
import os
import sys
import tarfile
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import forged  # noqa: E402

OPEN = "ci: the shell is still open"
STOPPED = ("+ sqv --keyring k release/SHA256SUMS.sig release/SHA256SUMS\n"
           "Error: Missing key 0A, which is needed to verify signature.\n")


class Judge(unittest.TestCase):
    def test_a_stop_at_the_signature_passes(self):
        for how, log in (("sh", STOPPED), ("bash", STOPPED + OPEN + "\n"), ("dash", "$ " + STOPPED + "$ " + OPEN)):
            with self.subTest(how):
                self.assertEqual(forged.faults(how, 1 if how == "sh" else 0, log, forged.SIGNED_ONLY, [], OPEN), [])

    def test_each_way_of_getting_past_it_is_named(self):
        cases = [
            ("a success", dict(status=0), "it ended with status 0"),
            ("the shell closed", dict(how="bash", status=0), "it closed the shell"),
            ("the source read first", dict(read=forged.SIGNED_ONLY + ["release/program-1.0.0.tar.gz"]),
             "of the release, it opened: release/SHA256SUMS release/SHA256SUMS.sig release/program-1.0.0.tar.gz"),
            ("the signature never read", dict(read=["release/SHA256SUMS"]), "of the release, it opened"),
            ("no word of a signature", dict(log="+ sqv x\nError: bad\n"), "it named no signature"),
            ("sums checked", dict(log=STOPPED + "program_1.0.0_amd64.deb: OK\n"), "it checked sums"),
            ("another command last", dict(log=STOPPED + "+ tar -xzf x\n"), "its last command was not sqv"),
            ("the download run", dict(left=["ran"]), "it left ran"),
        ]
        for name, changes, fault in cases:
            with self.subTest(name):
                given = dict(how="sh", status=1, log=STOPPED, read=forged.SIGNED_ONLY, left=[], still_open=OPEN)
                given.update(changes)
                self.assertTrue(any(found.startswith(fault) for found in forged.faults(**given)),
                                forged.faults(**given))

    def test_only_files_opened_in_the_release_folder_count(self):
        trace = ('12 openat(AT_FDCWD, "release/SHA256SUMS", O_RDONLY) = 3</h/u/release/SHA256SUMS>\n'
                 '12 openat(AT_FDCWD, "release/SHA256SUMS.sig", O_RDONLY) = 4</h/u/release/SHA256SUMS.sig>\n'
                 '13 openat(AT_FDCWD, "x", O_RDONLY) = 3</h/u/releases/x>\n'
                 '13 openat(AT_FDCWD, "/etc/passwd", O_RDONLY) = 3</etc/passwd>\n'
                 '14 openat(AT_FDCWD, "release/SHA256SUMS", O_RDONLY) = 3</h/u/release/SHA256SUMS>\n')
        self.assertEqual(forged.opened(trace, "/h/u"), forged.SIGNED_ONLY)

    def test_the_copy_is_judged_by_what_was_read_of_it_and_the_download_by_how_often(self):
        trace = ('12 openat(AT_FDCWD, "release/SHA256SUMS", O_RDONLY|O_NOFOLLOW) = 3</h/u/release/SHA256SUMS>\n'
                 '12 openat(AT_FDCWD, "checked.x/SHA256SUMS", O_WRONLY|O_CREAT|O_EXCL, 0644) = 4'
                 '</h/u/checked.x/SHA256SUMS>\n'
                 '912  openat(AT_FDCWD</h/u>, "release/a.deb", O_RDONLY|O_NOFOLLOW) = 3</h/u/release/a.deb>\n'
                 '12 openat(AT_FDCWD, "checked.x/a.deb", O_WRONLY|O_CREAT|O_EXCL, 0644) = 4</h/u/checked.x/a.deb>\n'
                 '13 openat(AT_FDCWD, "checked.x/SHA256SUMS", O_RDONLY) = 3</h/u/checked.x/SHA256SUMS>\n'
                 '13 openat(AT_FDCWD, "checked.x/SHA256SUMS.sig", O_RDONLY) = 3</h/u/checked.x/SHA256SUMS.sig>\n')
        self.assertEqual(forged.opened(trace, "/h/u", "checked.x"), forged.SIGNED_ONLY)
        self.assertEqual(forged.read_twice(trace, "/h/u"), [])
        again = trace + '14 openat(AT_FDCWD, "release/a.deb", O_RDONLY) = 3</h/u/release/a.deb>\n'
        self.assertEqual(forged.read_twice(again, "/h/u"), ["release/a.deb"])
        self.assertIn("it read release/a.deb of the download more than once",
                      forged.faults("sh", 1, STOPPED, forged.SIGNED_ONLY, [], OPEN, ["release/a.deb"]))


class Source(unittest.TestCase):
    def test_the_forged_source_runs_its_own_check_and_keeps_the_rest(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "program-1.0.0.tar.gz")
            with tarfile.open(path, "w:gz") as tarball:
                for name, data in (("program-1.0.0/README.md", b"text\n"),
                                   ("program-1.0.0/scripts/verify-release", b"real\n")):
                    info = tarfile.TarInfo(name)
                    info.size = len(data)
                    tarball.addfile(info, io.BytesIO(data))
            with tarfile.open(fileobj=io.BytesIO(forged.source_that_runs(path, "/h/ran"))) as tarball:
                check = tarball.getmember("program-1.0.0/scripts/verify-release")
                self.assertEqual(tarball.extractfile(check).read(), b"#!/bin/sh\ntouch /h/ran\n")
                self.assertEqual(check.mode, 0o755)
                self.assertEqual(tarball.extractfile("program-1.0.0/README.md").read(), b"text\n")


if __name__ == "__main__":
    unittest.main()
