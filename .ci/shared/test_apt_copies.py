"""The copies of the APT repository and the texts for apt that CI makes
(.ci/shared/apt_copies.py), on a small repository made here and the release of
the release tool's tests."""
import gzip
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import apt_copies  # noqa: E402
from release_tool import sums  # noqa: E402

RELEASE = os.path.join(HERE, "..", "..", "tests", "scripts", "fixtures", "release")
PART = """repository=https://program.invalid/apt
fingerprints=none-published-yet
apt-get update && apt-get install -y program program-archive-keyring &&
program graph-file
"""
FINGERPRINT = "0123456789ABCDEF0123456789ABCDEF01234567"


def repository(top):
    """A repository as scripts/repository lays it out, its suite a link."""
    index = os.path.join(top, "dists", ".stable-1", "main", "binary-amd64")
    os.makedirs(index)
    os.symlink(".stable-1", os.path.join(top, "dists", "stable"))
    for name in ("Release", "InRelease"):
        with open(os.path.join(top, "dists", ".stable-1", name), "w") as stream:
            stream.write("Origin: program\nLabel: program\nSuite: stable\n")
    with open(os.path.join(index, "Packages"), "w") as stream:
        stream.write("Package: program\nPriority: optional\nVersion: 1.0.0\n\n")
    with open(os.path.join(index, "Packages.gz"), "wb") as stream:
        stream.write(gzip.compress(b"Package: program\nPriority: optional\nVersion: 1.0.0\n\n"))
    pool = os.path.join(top, "pool", "main", "p", "program")
    os.makedirs(pool)
    with open(os.path.join(pool, "program_1.0.0_amd64.deb"), "wb") as stream:
        stream.write(bytes(300))
    return top


class Copies(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.addCleanup(self.scratch.cleanup)
        self.source = repository(os.path.join(self.scratch.name, "first"))

    def copy(self, kind, argument=None):
        target = os.path.join(self.scratch.name, kind)
        apt_copies.tampered(kind, self.source, target, argument)
        return target

    def read(self, *path):
        with open(os.path.join(*path), "rb") as stream:
            return stream.read()

    def test_the_signed_index_changes_in_inrelease_alone_through_the_suites_link(self):
        copy = self.copy("signed-index")
        self.assertTrue(os.path.islink(os.path.join(copy, "dists", "stable")))
        self.assertIn(b"\nLabel: program2\n", self.read(copy, "dists", "stable", "InRelease"))
        for name in ("Release", "InRelease"):
            self.assertIn(b"\nLabel: program\n", self.read(self.source, "dists", "stable", name))
        release = os.path.join("dists", "stable", "Release")
        self.assertEqual(self.read(copy, release), self.read(self.source, release))

    def test_a_changed_packages_file_is_the_compressed_one_alone(self):
        copy = self.copy("packages")
        index = os.path.join(copy, apt_copies.INDEX)
        self.assertIn(b"Priority: required\n", gzip.decompress(self.read(index, "Packages.gz")))
        self.assertEqual(self.read(index, "Packages"), self.read(self.source, apt_copies.INDEX, "Packages"))

    def test_a_changed_package_keeps_its_size(self):
        copy = self.copy("deb")
        before = self.read(apt_copies.amd64_package(self.source))
        after = self.read(apt_copies.amd64_package(copy))
        self.assertEqual(len(after), len(before))
        self.assertEqual([at for at in range(len(before)) if before[at] != after[at]], [apt_copies.CHANGED_AT])

    def test_a_byte_that_is_already_the_new_one_still_changes(self):
        path = os.path.join(self.scratch.name, "x")
        with open(path, "wb") as stream:
            stream.write(b"X" * 300)
        apt_copies.change_byte(path)
        self.assertEqual(self.read(path)[apt_copies.CHANGED_AT:apt_copies.CHANGED_AT + 1], b"Y")

    def test_a_change_that_finds_nothing_to_change_stops(self):
        os.remove(os.path.join(self.source, apt_copies.INDEX, "Packages.gz"))
        with open(os.path.join(self.source, apt_copies.INDEX, "Packages.gz"), "wb") as stream:
            stream.write(gzip.compress(b"Package: program\nPriority: required\n"))
        with self.assertRaises(SystemExit):
            self.copy("packages")


class Release(unittest.TestCase):
    def test_only_the_amd64_packages_sum_changes(self):
        with open(os.path.join(RELEASE, "SHA256SUMS")) as stream:
            text = stream.read()
        with tempfile.TemporaryDirectory() as scratch:
            copy = os.path.join(scratch, "release")
            shutil.copytree(RELEASE, copy)
            package = os.path.join(copy, "program_1.0.0_amd64.deb")
            with open(package, "wb") as stream:
                stream.write(bytes(300))
            apt_copies.resummed_sums(copy)
            with open(os.path.join(copy, "SHA256SUMS")) as stream:
                changed = stream.read()
            differ = [(old, new) for old, new in zip(text.splitlines(), changed.splitlines()) if old != new]
            self.assertEqual(len(differ), 1)
            self.assertEqual(differ[0][1], sums.sha256_of(package) + "  program_1.0.0_amd64.deb")
            os.remove(package)
            with self.assertRaises(SystemExit):
                apt_copies.resummed_sums(copy)

    def test_the_amd64_package_of_a_release_folder(self):
        self.assertEqual(os.path.basename(apt_copies.amd64_package(RELEASE)), "program_1.0.0_amd64.deb")


class Texts(unittest.TestCase):
    def test_the_readmes_part_as_ci_follows_it(self):
        cases = [
            ("with the keyring package", False, "apt-get install -y program program-archive-keyring &&"),
            ("without it", True, "apt-get install -y program &&"),
        ]
        for name, without, install in cases:
            with self.subTest(name):
                lines = apt_copies.part(PART, "http://127.0.0.1:1/apt", f"{FINGERPRINT} B", without).splitlines()
                self.assertEqual(lines, ["repository=http://127.0.0.1:1/apt", f'fingerprints="{FINGERPRINT} B"',
                                         f"apt-get update && {install}", "program graph-file"])
        with self.assertRaises(SystemExit):
            apt_copies.part(PART.replace("fingerprints=", "keys="), "http://127.0.0.1:1/apt", FINGERPRINT)

    def test_an_entry_moves_to_another_address_alone(self):
        entry = apt_copies.sources("http://127.0.0.1:1/apt")
        self.assertEqual(apt_copies.moved(entry, "offers"), entry.replace("1/apt\n", "1/offers\n"))
        self.assertEqual(apt_copies.moved(entry.replace("/apt", "/apt/"), "offers"), entry.replace("/apt", "/offers"))
        with self.assertRaises(SystemExit):
            apt_copies.moved(entry + "URIs: http://elsewhere.invalid/x\n", "offers")

    def test_nginx_serves_the_folder_on_its_port_alone(self):
        settings = apt_copies.nginx("/srv/site", "/srv/nginx", 20001)
        for line in ("pid /srv/nginx/nginx.pid;", "error_log /srv/nginx/nginx.log;", "listen 127.0.0.1:20001;",
                     "root /srv/site;"):
            self.assertIn(line, [line.strip() for line in settings.splitlines()])
        self.assertEqual(settings.count("{"), settings.count("}"))

    def test_the_fingerprints_that_the_repository_printed(self):
        other = "F" * 64
        log = f"repository: signed\nrepository: the fingerprints:\n  {other}\n  {FINGERPRINT}\n  {FINGERPRINT}0\n"
        self.assertEqual(apt_copies.published(log), f"{FINGERPRINT} {other}")
        self.assertEqual(apt_copies.published("repository: no PROGRAM_SIGNING_KEY\n"), "")


if __name__ == "__main__":
    unittest.main()
