"""The check of a release (the release tool's check, untrusted, archive and
record modules) on a small release folder (fixtures/release) and copies of
it, each changed as a hostile or a rebuilt folder would be."""
import contextlib
import gzip
import hashlib
import os
import re
import io
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tarfile
import tempfile
import unittest
import unittest.mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
from release_tool import archive, check, outcomes, record, sums, untrusted, util  # noqa: E402

FIXTURE = os.path.join(HERE, "fixtures", "release")
RECORD = "program-1.0.0.record"
TARBALL = "program-1.0.0-x86_64-linux-musl.tar.gz"
RELEASES = ["bookworm", "trixie"]
# The Debian releases that build the fixture's artefacts.
REQUIRED = ["bookworm"]
ARCHITECTURES = ["amd64", "arm64"]


def edit(folder, name, old, new, count=1):
    """Replaces OLD (a regular expression) by NEW in FOLDER's file NAME."""
    path = os.path.join(folder, name)
    with open(path, "rb") as stream:
        text = stream.read()
    changed, made = re.subn(old.encode(), new.encode(), text, count=count, flags=re.M)
    assert made, f"{old} is not in {name}"
    with open(path, "wb") as stream:
        stream.write(changed)


def resum(folder, name=RECORD):
    """SHA256SUMS in FOLDER lists NAME as it is now."""
    with open(os.path.join(folder, name), "rb") as stream:
        digest = hashlib.sha256(stream.read()).hexdigest()
    edit(folder, "SHA256SUMS", r"^[0-9a-f]{64}(  " + re.escape(name) + ")$", digest + r"\1")


def in_record(old, new):
    def change(folder):
        edit(folder, RECORD, old, new)
        resum(folder)
    return change


def in_sums(old, new):
    return lambda folder: edit(folder, "SHA256SUMS", old, new)


def appended(name, text, listed=True):
    """NAME with TEXT at its end, and its sum in SHA256SUMS with it where LISTED."""
    def change(folder):
        with open(os.path.join(folder, name), "ab") as stream:
            stream.write(text.encode("latin-1"))
        if listed and name != "SHA256SUMS":
            resum(folder, name)
    return change


def added(name):
    return lambda folder: open(os.path.join(folder, name), "w").close()


def renamed(name, new):
    return lambda folder: os.rename(os.path.join(folder, name), os.path.join(folder, new))


def removed(name):
    return lambda folder: os.remove(os.path.join(folder, name))


def replaced(name, how):
    """NAME replaced by what HOW makes at its path: a link, a FIFO, a folder."""
    def change(folder):
        path = os.path.join(folder, name)
        os.rename(path, path + ".moved")
        how(path)
    return change


def linked(path):
    os.symlink(os.path.basename(path) + ".moved", path)


def device(path):
    try:
        os.mknod(path, stat.S_IFCHR | 0o600, os.makedev(1, 3))
    except PermissionError:
        raise unittest.SkipTest("making a device needs privilege")


def bound(path):
    """A socket at PATH, bound and closed."""
    with socket.socket(socket.AF_UNIX) as listening:
        listening.bind(path)


def oversized(name):
    def change(folder):
        with open(os.path.join(folder, name), "ab") as stream:
            stream.write(b"\n" * untrusted.LIMIT)
    return change


SUM = "0" * 64
# Each refusal of a folder: what is changed, the reason given, and the
# refusal of the check's outcomes that says it.
HOSTILE = [
    ("no SHA256SUMS", removed("SHA256SUMS"), "it holds no SHA256SUMS", outcomes.NO_SUMS),
    ("SHA256SUMS a link", replaced("SHA256SUMS", linked), "SHA256SUMS is a symbolic link, not a regular file",
     outcomes.NOT_REGULAR),
    ("SHA256SUMS a FIFO", replaced("SHA256SUMS", os.mkfifo), "SHA256SUMS is a FIFO, not a regular file",
     outcomes.NOT_REGULAR),
    ("SHA256SUMS a folder", replaced("SHA256SUMS", os.mkdir), "SHA256SUMS is a folder, not a regular file",
     outcomes.NOT_REGULAR),
    ("SHA256SUMS a device", replaced("SHA256SUMS", device), "SHA256SUMS is a device, not a regular file",
     outcomes.NOT_REGULAR),
    ("SHA256SUMS past the limit", oversized("SHA256SUMS"), "SHA256SUMS is larger than 1048576 bytes",
     outcomes.TOO_LARGE),
    ("the signature a link", lambda folder: linked(os.path.join(folder, "SHA256SUMS.sig")),
     "SHA256SUMS.sig is a symbolic link", outcomes.NOT_REGULAR),
    ("the record a link", replaced(RECORD, linked), f"{RECORD} is a symbolic link, not a regular file",
     outcomes.NOT_REGULAR),
    ("the record a FIFO", replaced(RECORD, os.mkfifo), f"{RECORD} is a FIFO", outcomes.NOT_REGULAR),
    ("the record past the limit", oversized(RECORD), f"{RECORD} is larger than 1048576 bytes", outcomes.TOO_LARGE),
    ("an artefact a link", replaced(TARBALL, linked), f"{TARBALL} is a symbolic link, not a regular file",
     outcomes.NOT_REGULAR),
    ("an artefact a folder", replaced(TARBALL, os.mkdir), f"{TARBALL} is a folder", outcomes.NOT_REGULAR),
    ("an artefact a socket", replaced(TARBALL, bound), f"{TARBALL} is a socket, not a regular file",
     outcomes.NOT_REGULAR),
    # lines that sha256sum --check reads otherwise than as a sum and a plain name
    ("a name that begins with an asterisk", in_sums(r"  program_", "  *program_"),
     "not a plain file name: *program_1.0.0_amd64.deb", outcomes.SUMS_NOT_PLAIN),
    ("a name with a space at its end", in_sums(r"(amd64\.deb)$", r"\1 "),
     "not a plain file name: program_1.0.0_amd64.deb ", outcomes.SUMS_NOT_PLAIN),
    ("a name with a space in it", in_sums(r"  program_1", "  program_ 1"), "not a plain file name",
     outcomes.SUMS_NOT_PLAIN),
    ("one space", in_sums(r"  (program_)", r" \1"), "line 4: not a SHA-256 sum and a file name", outcomes.SUMS_LINE),
    ("a sum in capitals", in_sums(r"^c5919a885d", "C5919A885D"), "line 4: not a SHA-256 sum", outcomes.SUMS_LINE),
    ("a short sum", in_sums(r"^c5919a885d", "c5919a885"), "line 4: not a SHA-256 sum", outcomes.SUMS_LINE),
    ("an escaped name", in_sums(r"^(c5919a885d)", r"\\\1"), "line 4: not a SHA-256 sum", outcomes.SUMS_LINE),
    ("the tagged form", in_sums(r"^([0-9a-f]{64})  (program_.*)$", r"SHA256 (\2) = \1"), "line 4: not a SHA-256 sum",
     outcomes.SUMS_LINE),
    ("an empty line", appended("SHA256SUMS", "\n"), "line 5: not a SHA-256 sum", outcomes.SUMS_LINE),
    ("a carriage return", in_sums(r"(amd64\.deb)$", "\\1\r"), "a control character", outcomes.NOT_ASCII),
    ("a tab", in_sums(r"  (program_)", "\t\\1"), "a control character", outcomes.NOT_ASCII),
    ("a control character", appended("SHA256SUMS", "\x1b[2J"),
     "a control character or a byte that is not ASCII, on line 5", outcomes.NOT_ASCII),
    ("a byte that is not ASCII", appended("SHA256SUMS", "\xe9"), "a control character or a byte", outcomes.NOT_ASCII),
    ("no record", in_sums(r"^.*\.record\n", ""), "lists no record program-<version>.record", outcomes.SUMS_NO_RECORD),
    ("two records", appended("SHA256SUMS", f"{SUM}  program-2.0.record\n"), "more than one record",
     outcomes.SUMS_RECORDS),
    ("a version not in its syntax", in_sums(r"program-1\.0\.0\.record", "program-1.0.0;x.record"),
     "the version in SHA256SUMS is malformed", outcomes.SUMS_VERSION),
    ("a version dpkg refuses", in_sums(r"program-1\.0\.0\.record", "program-1.0.0-.record"),
     "the version in SHA256SUMS is malformed", outcomes.SUMS_VERSION),
    ("a line that is no sum", appended("SHA256SUMS", "not a sum\n"), "line 5: not a SHA-256 sum and a file name",
     outcomes.SUMS_LINE),
    ("a path", in_sums(r"  program_", "  ../program_"), "not a plain file name: ../program_1.0.0_amd64.deb",
     outcomes.SUMS_NOT_PLAIN),
    ("an option", in_sums(r"  program_1\.0\.0_amd64", "  -program_1.0.0_amd64"), "not a plain file name",
     outcomes.SUMS_NOT_PLAIN),
    ("another version's file", appended("SHA256SUMS", f"{SUM}  program-1.0.1.tar.gz\n"),
     "not a file of version 1.0.0: program-1.0.1.tar.gz", outcomes.SUMS_OTHER_VERSION),
    ("a file listed twice", appended("SHA256SUMS", f"{SUM}  {TARBALL}\n"), f"listed twice: {TARBALL}",
     outcomes.SUMS_TWICE),
    # near misses of literal comparisons, which a prefix, pattern or case-blind match would take
    ("a file of a version that starts alike", appended("SHA256SUMS", f"{SUM}  program-1.0.0.1.tar.gz\n"),
     "not a file of version 1.0.0: program-1.0.0.1.tar.gz", outcomes.SUMS_OTHER_VERSION),
    ("a package of a version that starts alike", appended("SHA256SUMS", f"{SUM}  program_1.0.0.1_amd64.deb\n"),
     "not a file of version 1.0.0: program_1.0.0.1_amd64.deb", outcomes.SUMS_OTHER_VERSION),
    ("a file named in capitals", appended("SHA256SUMS", f"{SUM}  PROGRAM-1.0.0.tar.gz\n"),
     "not a file of version 1.0.0: PROGRAM-1.0.0.tar.gz", outcomes.SUMS_OTHER_VERSION),
    ("a file that only ends like one", appended("SHA256SUMS", f"{SUM}  program-1.0.0.tar.gz.sh\n"),
     "not a file of version 1.0.0: program-1.0.0.tar.gz.sh", outcomes.SUMS_OTHER_VERSION),
    ("a file of a version that the release's starts with", appended("SHA256SUMS", f"{SUM}  program-1.0.tar.gz\n"),
     "not a file of version 1.0.0: program-1.0.tar.gz", outcomes.SUMS_OTHER_VERSION),
    ("a file of a version that extends the release's", appended("SHA256SUMS", f"{SUM}  program-1.0.0+x.tar.gz\n"),
     "not a file of version 1.0.0: program-1.0.0+x.tar.gz", outcomes.SUMS_OTHER_VERSION),
    ("a package of an architecture in capitals", appended("SHA256SUMS", f"{SUM}  program_1.0.0_AMD64.deb\n"),
     "not a file of version 1.0.0: program_1.0.0_AMD64.deb", outcomes.SUMS_OTHER_VERSION),
    ("the record missing", removed(RECORD), f"it holds no {RECORD}", outcomes.NO_RECORD),
    ("another record", in_sums(r"^[0-9a-f]{64}(  program-1\.0\.0\.record)$", SUM + r"\1"),
     f"{RECORD} is not the file that SHA256SUMS lists", outcomes.OTHER_RECORD),
    ("a control character in the record", appended(RECORD, "\x07"), "a control character or a byte",
     outcomes.NOT_ASCII),
    ("the record of another version", in_record(r"^Version: 1\.0\.0$", "Version: 1.0.1"),
     "the version is not SHA256SUMS's", outcomes.RECORD_VERSION),
    ("a commit not in hexadecimal", in_record(r"^Git-Commit: 0123", "Git-Commit: g123"), "the commit is malformed",
     outcomes.RECORD_COMMIT),
    ("a short commit", in_record(r"^Git-Commit: ([0-9a-f]{39})[0-9a-f]$", r"Git-Commit: \1"),
     "the commit is malformed", outcomes.RECORD_COMMIT),
    ("two commits", in_record(r"^(Git-Commit: .*)$", r"\1\n\1"), "more than one commit", outcomes.RECORD_COMMITS),
    ("no commit", in_record(r"^Git-Commit: .*\n", ""), "it names no commit", outcomes.RECORD_NO_COMMIT),
    ("a time stamp not a number", in_record(r"^Source-Date-Epoch: .*$", "Source-Date-Epoch: $(date)"),
     "the time stamp is malformed", outcomes.RECORD_EPOCH),
    ("no time stamp", in_record(r"^Source-Date-Epoch: .*\n", ""), "it names no Source-Date-Epoch",
     outcomes.RECORD_NO_EPOCH),
    ("a release not built on", in_record(r"^Debian-Release: bookworm$", "Debian-Release: sid"),
     "not a Debian release that this project is built on: sid", outcomes.RECORD_RELEASE),
    ("a release in capitals", in_record(r"^Debian-Release: bookworm$", "Debian-Release: Bookworm"),
     "not a Debian release that this project is built on: Bookworm", outcomes.RECORD_RELEASE),
    ("a release that extends one", in_record(r"^Debian-Release: bookworm$", "Debian-Release: bookworm-backports"),
     "not a Debian release that this project is built on: bookworm-backports", outcomes.RECORD_RELEASE),
    ("a release that starts one", in_record(r"^Debian-Release: bookworm$", "Debian-Release: book"),
     "not a Debian release that this project is built on: book", outcomes.RECORD_RELEASE),
    ("the record of a version that starts alike", in_record(r"^Version: 1\.0\.0$", "Version: 1.0.0.1"),
     "the version is not SHA256SUMS's", outcomes.RECORD_VERSION),
    ("the record of a version that the release's starts with", in_record(r"^Version: 1\.0\.0$", "Version: 1.0"),
     "the version is not SHA256SUMS's", outcomes.RECORD_VERSION),
    ("the record of a version that extends the release's", in_record(r"^Version: 1\.0\.0$", "Version: 1.0.0+x"),
     "the version is not SHA256SUMS's", outcomes.RECORD_VERSION),
    ("a commit in capitals", in_record(r"^Git-Commit: 0123456789abcdef", "Git-Commit: 0123456789ABCDEF"),
     "the commit is malformed", outcomes.RECORD_COMMIT),
    ("an architecture in capitals", in_record(r"^Architecture: amd64$", "Architecture: AMD64"),
     "the architecture is malformed", outcomes.RECORD_ARCH),
    ("a package's architecture in capitals", in_record(r"^ libc6:arm64 ", " libc6:ARM64 "),
     "not a package and its version:  libc6:ARM64", outcomes.RECORD_PACKAGE),
    ("an artefact of a version that the release's starts with",
     in_record(r"^ program-1\.0\.0\.tar\.gz$", " program-1.0.tar.gz"),
     "not an artefact of this release: program-1.0.tar.gz", outcomes.RECORD_NOT_ARTEFACT),
    ("an architecture that extends one built for", in_record(r"^ libc6:arm64 ", " libc6:arm644 "),
     "an architecture that the project does not build for: arm644", outcomes.RECORD_QUALIFIER),
    ("an architecture that starts one built for", in_record(r"^ libc6:arm64 ", " libc6:arm "),
     "an architecture that the project does not build for: arm", outcomes.RECORD_QUALIFIER),
    ("two releases", in_record(r"^(Debian-Release: bookworm)$", r"\1\nDebian-Release: trixie"),
     "more than one Debian release", outcomes.RECORD_RELEASES),
    ("an architecture not in its syntax", in_record(r"^Architecture: amd64$", "Architecture: amd 64"),
     "the architecture is malformed", outcomes.RECORD_ARCH),
    ("a package not in its syntax", in_record(r"^ g\+\+ ", " g++; "), "not a package and its version:  g++;",
     outcomes.RECORD_PACKAGE),
    ("a package as an option", in_record(r"^ g\+\+ ", " -g++ "), "not a package and its version",
     outcomes.RECORD_PACKAGE),
    ("a package version dpkg refuses", in_record(r"^ g\+\+ 4:12\.2\.0-3$", " g++ 4:12.2.0-"),
     "not a package and its version:  g++ 4:12.2.0-", outcomes.RECORD_PACKAGE),
    ("an architecture not built for", in_record(r"^ libc6:arm64 ", " libc6:mips64el "),
     "an architecture that the project does not build for: mips64el", outcomes.RECORD_QUALIFIER),
    ("a package listed twice", in_record(r"^( musl-dev .*)$", r"\1\n\1"), "a package listed twice: musl-dev",
     outcomes.RECORD_PACKAGE_TWICE),
    ("an environment without packages", in_record(r"^Packages:\n( .*\n)*", ""),
     "build environment 1 lacks its release, architecture or packages", outcomes.RECORD_ENVIRONMENT),
    ("an artefact of another version", in_record(r"^ program-1\.0\.0\.tar\.gz$", " program-9.tar.gz"),
     "not an artefact of this release: program-9.tar.gz", outcomes.RECORD_NOT_ARTEFACT),
    ("an artefact as a path", in_record(r"^ program-1\.0\.0\.tar\.gz$", " ../program-1.0.0.tar.gz"),
     "not an artefact of this release", outcomes.RECORD_NOT_ARTEFACT),
    ("an artefact listed twice", in_record(r"^( program-1\.0\.0\.tar\.gz)$", r"\1\n\1"),
     "an artefact listed twice: program-1.0.0.tar.gz", outcomes.RECORD_ARTEFACT_TWICE),
    ("an environment without artefacts", in_record(r"^Files:\n( program.*\n)*", ""),
     "build environment 1 names no artefact", outcomes.RECORD_NO_FILES),
    ("no environment", in_record(r"\n\nDebian-Release:(.*\n)*", "\n"), "it names no build environment",
     outcomes.RECORD_NO_ENVIRONMENT),
    ("a line that is no field", in_record(r"^Packages:$", "Packages"), "neither a field nor its continuation",
     outcomes.RECORD_LINE),
    # what the file system, dpkg or the rebuild would refuse later, and what is too long to print whole
    ("a name too long to open", appended("SHA256SUMS", f"{SUM}  program_1.0.0_{'a' * 300}.deb\n"),
     "... (318 characters) cannot be opened as a regular file of the folder: File name too long", outcomes.UNOPENED),
    ("a name of a megabyte", appended("SHA256SUMS", f"{SUM}  program-2.{'0' * 1000000}.tar.gz\n"),
     "not a file of version 1.0.0: program-2.000", outcomes.SUMS_OTHER_VERSION),
    ("a line of a megabyte in the record", in_record(r"^Packages:$", "Packages" * 120000),
     "neither a field nor its continuation: PackagesPackages", outcomes.RECORD_LINE),
    ("an epoch too large for dpkg", in_record(r"^ g\+\+ 4:", " g++ 2147483648:"),
     "not a package and its version:  g++ 2147483648:12.2.0-3", outcomes.RECORD_PACKAGE),
    ("an environment of an architecture not built for", in_record(r"^Architecture: amd64$", "Architecture: mips64el"),
     "line 11: an architecture that the project does not build for: mips64el", outcomes.RECORD_QUALIFIER),
    ("two build environments of one release", in_record(r"\Z", "\nDebian-Release: bookworm\n"),
     "line 26: a second build environment of Debian bookworm", outcomes.RECORD_ENVIRONMENTS),
    ("no build environment of a release that builds artefacts",
     in_record(r"^Debian-Release: bookworm$", "Debian-Release: trixie"),
     "it names no build environment of Debian bookworm", outcomes.RECORD_NO_RELEASE),
]


def scratch(test):
    folder = tempfile.mkdtemp()
    test.addCleanup(shutil.rmtree, folder)
    return folder


def taken(test, folder):
    """A folder of the check's own, into which SHA256SUMS is taken from FOLDER."""
    into = os.path.join(scratch(test), "taken")
    os.mkdir(into)
    untrusted.take_signed(folder, into)
    return into


def facts(test, folder):
    return untrusted.read_release(folder, taken(test, folder), RELEASES, ARCHITECTURES, REQUIRED)


class Folder(unittest.TestCase):
    def copy(self):
        folder = os.path.join(scratch(self), "release")
        shutil.copytree(FIXTURE, folder)
        return folder

    def test_what_the_check_reads_of_the_release(self):
        release = facts(self, FIXTURE)
        self.assertEqual((release.version, release.record), ("1.0.0", RECORD))
        self.assertEqual((release.commit, release.epoch), ("0123456789abcdef0123456789abcdef01234567", 1797897600))
        [environment] = release.environments
        self.assertEqual((environment.release, environment.arch), ("bookworm", "amd64"))
        self.assertIn(("g++", "4:12.2.0-3"), environment.pins)
        self.assertIn(("libc6:arm64", "2.36-9+deb12u13"), environment.pins)
        self.assertEqual(environment.files, [TARBALL, "program-1.0.0.tar.gz", "program_1.0.0_amd64.deb"])
        self.assertEqual(len(environment.dates), 3)
        self.assertEqual(len(release.sums), 4)

    def test_the_record_as_written_reads_back(self):
        release = facts(self, FIXTURE)
        with open(os.path.join(FIXTURE, RECORD)) as stream:
            text = stream.read()
        checksums = [line.split() for line in text.split("Checksums-Sha256:\n")[1].split("\n\n")[0].splitlines()]
        written = record.write(release.version, release.commit, release.epoch,
                               [(digest, size, name) for digest, size, name in checksums], release.environments)
        self.assertEqual(written, text)

    def test_a_binary_mode_line_names_its_file_as_sha256sum_does(self):
        folder = self.copy()
        in_sums(r"  (program_)", r" *\1")(folder)
        self.assertIn(("program_1.0.0_amd64.deb", "c5919a885d0e983e8bcfedc3ad1ab67b4020c2c31be5bfc2e8117f072fdc9106"),
                      facts(self, folder).sums.items())

    def test_each_hostile_folder_is_refused_with_its_reason(self):
        for name, change, reason, refusal in HOSTILE:
            with self.subTest(name):
                folder = self.copy()
                try:
                    change(folder)
                except unittest.SkipTest as skipped:
                    self.skipTest(str(skipped))
                with self.assertRaises(check.Refused) as refused:
                    facts(self, folder)
                self.assertIn(reason, str(refused.exception))
                self.assertTrue(refusal.made(str(refused.exception)), str(refused.exception))
                self.assertLess(len(str(refused.exception)), 500)

    def test_the_check_reads_only_what_it_took(self):
        folder, rebuilt = self.copy(), os.path.join(scratch(self), "rebuilt")
        shutil.copytree(FIXTURE, rebuilt)
        into = taken(self, folder)
        changed = "changed after it was taken\n"
        with open(os.path.join(folder, "SHA256SUMS"), "w") as stream:
            stream.write(changed)
        release = untrusted.read_release(folder, into, RELEASES, ARCHITECTURES, REQUIRED)
        self.assertEqual(release.epoch, 1797897600)
        with open(os.path.join(folder, RECORD), "w") as stream:
            stream.write(changed)
        self.assertEqual(check.compare(release, rebuilt)[0][1], f"{RECORD}: matches")

    def test_once_read_the_release_is_judged_from_its_value_alone(self):
        folder, rebuilt = self.copy(), os.path.join(scratch(self), "rebuilt")
        shutil.copytree(FIXTURE, rebuilt)
        os.remove(os.path.join(rebuilt, "SHA256SUMS"))
        edit(rebuilt, RECORD, r"^ bookworm-security .*$", " bookworm-security Mon, 01 Jan 2024 00:00:00 UTC")
        into = taken(self, folder)
        release = untrusted.read_release(folder, into, RELEASES, ARCHITECTURES, REQUIRED)
        shutil.rmtree(into)
        lines, matched = check.compare(release, rebuilt)
        self.assertTrue(matched)
        self.assertIn(outcomes.MATCHES_UNDATED(name=RECORD), lines)
        self.assertIn("  added: SHA256SUMS", check.tree_changes(release, FIXTURE))

    def test_a_refusal_exits_2_naming_the_folder_without_control_characters(self):
        folder = os.path.join(scratch(self), "release\x1b[2J")
        shutil.copytree(FIXTURE, folder)
        removed("SHA256SUMS")(folder)
        chosen = {"build": True, "keyring": None, "repository": None}
        with self.assertRaises(check.Refused) as refused, unittest.mock.patch("sys.stdout", new=io.StringIO()):
            check.checked(chosen, folder, scratch(self))
        self.assertEqual(refused.exception.status, 2)
        self.assertIn("release\\x1b[2J is refused: it holds no SHA256SUMS", str(refused.exception))
        self.assertNotIn("\x1b", str(refused.exception))


def patched(target, name, value):
    """Runs what follows with TARGET's NAME as VALUE."""
    return unittest.mock.patch.object(target, name, value)


def quietly():
    """Runs what follows with its standard output and error to nowhere."""
    return unittest.mock.patch.multiple(sys, stdout=io.StringIO(), stderr=io.StringIO())


def git(tree, *args):
    return subprocess.run(["git", "-C", tree, "-c", "user.name=t", "-c", "user.email=t@program.invalid", *args],
                          check=True, capture_output=True, text=True).stdout.strip()


def tree(test, version="1.0.0", checkout=False):
    """A tree of VERSION, with what packs it as a source tarball, in a
    checkout of one commit where CHECKOUT; where CHECKOUT is "broken", with a
    .git that git cannot read. A checkout needs git, or skips."""
    if checkout and shutil.which("git") is None:
        raise unittest.SkipTest("needs git")
    top = os.path.join(scratch(test), "tree")
    os.makedirs(os.path.join(top, "scripts"))
    with open(os.path.join(top, "CMakeLists.txt"), "w") as stream:
        stream.write(f"project(program VERSION {version} LANGUAGES CXX)\n")
    for name in ("source-tarball", "strict.sh"):
        shutil.copy2(os.path.join(HERE, "..", "..", "scripts", name), os.path.join(top, "scripts"))
    if checkout == "broken":
        open(os.path.join(top, ".git"), "w").close()
    elif checkout:
        git(top, "init", "-q")
        git(top, "add", ".")
        git(top, "commit", "-q", "-m", "the source")
    return top


def source_is(test, top, commit=None, folder=FIXTURE):
    """Asks whether TOP is the source of the fixture's release, in FOLDER,
    whose record names COMMIT (the checkout's own where None)."""
    release = facts(test, folder)
    release = release._replace(commit=commit or git(top, "rev-parse", "HEAD"))
    with patched(check.project, "TOP", top), quietly():
        return check.source_is_tree(scratch(test), release)


def without_source(test):
    folder = os.path.join(scratch(test), "release")
    shutil.copytree(FIXTURE, folder)
    os.remove(os.path.join(folder, "program-1.0.0.tar.gz"))
    return folder


def changed(test):
    top = tree(test, checkout=True)
    with open(os.path.join(top, "CMakeLists.txt"), "a") as stream:
        stream.write("# changed\n")
    return top


def at(commit_of):
    """Asks of a checkout of one commit whose record names COMMIT_OF(its commit)."""
    def ask(test):
        top = tree(test, checkout=True)
        return source_is(test, top, commit_of(git(top, "rev-parse", "HEAD")))
    return ask


def command(*args):
    return lambda test: check.options(list(args))


def signatures(test):
    chosen = {"build": True, "keyring": os.path.join(scratch(test), "keyring.pgp"), "repository": None}
    open(chosen["keyring"], "w").close()
    with patched(check.subprocess, "run", lambda *_, **__: subprocess.CompletedProcess([], 1)):
        check.checked(chosen, FIXTURE, scratch(test))


def refused_folder(test):
    folder = without_source(test)
    os.remove(os.path.join(folder, "SHA256SUMS"))
    chosen = {"build": True, "keyring": None, "repository": None}
    with quietly():
        check.checked(chosen, folder, scratch(test))


def unopened(test):
    def refuse(*_):
        raise PermissionError(13, "Permission denied")
    with patched(check.os, "open", refuse):
        taken(test, FIXTURE)


def swapped(test):
    """SHA256SUMS, opened while another file took its place."""
    other = os.stat(os.path.join(FIXTURE, RECORD))
    with patched(check.os, "fstat", lambda _: other):
        taken(test, FIXTURE)


def on_another_processor(test):
    with patched(check.roots, "unshare_works", lambda: None), patched(check.host, "arch", lambda: "arm64"):
        check.machine_fits(facts(test, FIXTURE))


def unread_mirrors(test):
    said = subprocess.CompletedProcess([], 0, "Err:1 http://127.0.0.1:1/debian bookworm InRelease\n", "")
    with patched(archive.roots, "mirrors", lambda _: ["deb http://127.0.0.1:1/debian bookworm main"]), \
            patched(archive.subprocess, "run", lambda *_, **__: said):
        archive.lacking("bookworm", [("cmake", "3.25.1-1")], scratch(test))


def checked_with(test, folder=FIXTURE, keyring=None, work=None):
    """The check of FOLDER, with KEYRING where given, in WORK (a scratch folder where None)."""
    chosen = {"build": True, "keyring": keyring, "repository": None}
    with quietly():
        return check.checked(chosen, folder, work or scratch(test))


def not_a_folder(make):
    """Checks the folder that MAKE(its path) makes."""
    def ask(test):
        folder = os.path.join(scratch(test), "release")
        make(folder)
        untrusted.readable_folder(folder)
    return ask


def looked_up_in_vain(test):
    def refuse(*_):
        raise PermissionError(13, "Permission denied")
    with patched(check.os, "lstat", refuse):
        taken(test, FIXTURE)


def with_keyring(make):
    """Checks the fixture with the keyring that MAKE(a scratch folder) names;
    nothing may be run with it."""
    def ask(test):
        def run(*_, **__):
            raise AssertionError("the keyring was handed on")
        keyring = make(scratch(test))
        with patched(check.subprocess, "run", run):
            checked_with(test, keyring=keyring)
    return ask


def fifo(folder):
    os.mkfifo(os.path.join(folder, "keyring.pgp"))
    return os.path.join(folder, "keyring.pgp")


def sparse(path, size):
    """A file of SIZE bytes at PATH, that takes no space."""
    with open(path, "wb") as stream:
        stream.truncate(size)
    return path


def forbidden(ask):
    """ASK, as a user whom the file system lets use nothing (as root, it would)."""
    def as_forbidden(test):
        with patched(check.os, "access", lambda *_: False):
            ask(test)
    return as_forbidden


def build_made_as(make):
    """Checks a folder from a tree whose build/ MAKE(the tree) made so."""
    def ask(test):
        top = scratch(test)
        make(top)
        with handlers_kept(), patched(check.project, "TOP", top), quietly():
            check.main("verify-release", ["folder"])
    return ask


@contextlib.contextmanager
def handlers_kept():
    """Runs what follows (a check's main(), which handles the signals that stop it) with the signals' handlers
    put back afterwards."""
    handlers = {number: signal.getsignal(number) for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)}
    try:
        yield
    finally:
        for number, handler in handlers.items():
            signal.signal(number, handler)


def unremovable(test):
    def refuse(path, *_, **__):
        raise PermissionError(13, "Permission denied", path)
    work = scratch(test)
    os.mkdir(os.path.join(work, "taken"))
    with patched(check.shutil, "rmtree", refuse):
        checked_with(test, work=work)


def with_table(text):
    """Checks the fixture from a tree whose cmake/targets.txt holds TEXT (bytes; none where None)."""
    def ask(test):
        top = scratch(test)
        if text is not None:
            os.mkdir(os.path.join(top, "cmake"))
            with open(os.path.join(top, "cmake", "targets.txt"), "wb") as stream:
                stream.write(text)
        with patched(check.project, "TOP", top):
            checked_with(test)
    return ask


def unversioned(test):
    top = tree(test)
    with open(os.path.join(top, "CMakeLists.txt"), "w") as stream:
        stream.write("project(program LANGUAGES CXX)\n")
    source_is(test, top, "0" * 40)


def unpackable(test):
    top = tree(test)
    with open(os.path.join(top, "scripts", "source-tarball"), "w") as stream:
        stream.write("#!/bin/sh\necho 'tar: README.md: Cannot open: Permission denied' >&2\nexit 2\n")
    source_is(test, top, "0" * 40)


def unlisted_tree(test):
    def refuse(path):
        raise PermissionError(13, "Permission denied", path)
    top, release = tree(test), facts(test, FIXTURE)
    with patched(check, "sha256_of", refuse), patched(check.project, "TOP", top):
        check.tree_changes(release, top)


def stamped_otherwise(test):
    """A tree of the same files as the folder's source tarball, which was packed at another time."""
    top, folder = tree(test), os.path.join(scratch(test), "release")
    shutil.copytree(FIXTURE, folder)
    os.remove(os.path.join(folder, "program-1.0.0.tar.gz"))
    subprocess.run([os.path.join(top, "scripts", "source-tarball"), "1.0.0", folder], check=True,
                   env=dict(os.environ, SOURCE_DATE_EPOCH="1"))
    resum(folder, "program-1.0.0.tar.gz")
    source_is(test, top, "0" * 40, folder)


def kept_rebuild_refused(test):
    """A check of the fixture, whose record lacks an environment of Debian
    trixie, in a folder that holds a kept rebuild, which must stay."""
    work = scratch(test)
    os.mkdir(os.path.join(work, "dist"))
    with open(os.path.join(work, "key"), "w") as stream:
        stream.write("key\n")
    try:
        checked_with(test, work=work)
    finally:
        test.assertEqual(sorted(os.listdir(work)), ["dist", "key", "taken"])


# Each refusal before the build, of the command line, the signatures, the
# folder as a whole, the tree that the check runs in and this machine: what
# makes it, the reason given and the refusal of the check's outcomes that
# says it.
STOPS = [
    ("no folder", command(), "usage: scripts/verify-release", outcomes.USAGE),
    ("two folders", command("a", "b"), "usage: scripts/verify-release", outcomes.USAGE),
    ("an option it does not know", command("--all", "a"), "usage: scripts/verify-release", outcomes.USAGE),
    ("an option it does not know, alone", command("--all"), "usage: scripts/verify-release", outcomes.USAGE),
    ("a keyring not named", command("--keyring"), "usage: scripts/verify-release", outcomes.USAGE),
    ("a repository without a keyring", command("--repository", "r", "a"), "usage: scripts/verify-release",
     outcomes.USAGE),
    ("signatures that do not check", signatures, "the release's signatures do not check", outcomes.SIGNATURES),
    ("a folder without SHA256SUMS", refused_folder, "release is refused: it holds no SHA256SUMS",
     outcomes.FOLDER_REFUSED),
    ("SHA256SUMS that cannot be opened", unopened,
     "SHA256SUMS cannot be opened as a regular file of the folder: Permission denied", outcomes.UNOPENED),
    ("SHA256SUMS replaced as it is opened", swapped, "SHA256SUMS was replaced while it was opened",
     outcomes.REPLACED),
    ("SHA256SUMS that cannot be looked up", looked_up_in_vain,
     "SHA256SUMS cannot be opened as a regular file of the folder: Permission denied", outcomes.UNOPENED),
    # the folder itself, the keyring, and the tree that the check runs in and writes to
    ("a folder that is a file", not_a_folder(lambda path: open(path, "w").close()),
     "it is not a folder that this user can read: Not a directory", outcomes.FOLDER_UNREAD),
    ("a folder that links to itself", not_a_folder(lambda path: os.symlink(os.path.basename(path), path)),
     "it is not a folder that this user can read: Too many levels of symbolic links", outcomes.FOLDER_UNREAD),
    ("a folder that is not there", not_a_folder(lambda path: None),
     "it is not a folder that this user can read: No such file or directory", outcomes.FOLDER_UNREAD),
    ("a folder that this user may not search", forbidden(not_a_folder(os.mkdir)),
     "it is not a folder that this user can read: Permission denied", outcomes.FOLDER_UNREAD),
    ("a folder of a name too long", lambda test: untrusted.readable_folder("x" * 300),
     "it is not a folder that this user can read: File name too long", outcomes.FOLDER_UNREAD),
    ("a folder that is a file, refused as the check refuses it",
     lambda test: checked_with(test, os.path.join(FIXTURE, "SHA256SUMS")),
     "SHA256SUMS is refused: it is not a folder that this user can read: Not a directory", outcomes.FOLDER_REFUSED),
    ("a keyring that is a FIFO", with_keyring(fifo), "keyring.pgp cannot be read as a regular file: it is a FIFO",
     outcomes.KEYRING),
    ("a keyring that is a device", with_keyring(lambda _: "/dev/zero"),
     "the keyring /dev/zero cannot be read as a regular file: it is a device", outcomes.KEYRING),
    ("a keyring that is a folder", with_keyring(lambda folder: folder),
     "cannot be read as a regular file: it is a folder", outcomes.KEYRING),
    ("a keyring that is not there", with_keyring(lambda folder: os.path.join(folder, "keyring.pgp")),
     "keyring.pgp cannot be read as a regular file: No such file or directory", outcomes.KEYRING),
    ("a keyring past the limit", with_keyring(lambda folder: sparse(os.path.join(folder, "k"), untrusted.LIMIT + 1)),
     "cannot be read as a regular file: it is larger than 1048576 bytes", outcomes.KEYRING),
    ("a tree whose build/ is a file", build_made_as(lambda top: open(os.path.join(top, "build"), "w").close()),
     "this tree's build/verify/ cannot be written: Not a directory", outcomes.UNWRITABLE),
    ("a tree whose lock is a folder", build_made_as(lambda top: os.makedirs(os.path.join(top, "build", "verify.lock"))),
     "this tree's build/verify/ cannot be written: Is a directory", outcomes.UNWRITABLE),
    ("a tree whose build/ this user may not write",
     forbidden(build_made_as(lambda top: os.mkdir(os.path.join(top, "build")))),
     "this tree's build/verify/ cannot be written: Permission denied", outcomes.UNWRITABLE),
    ("an earlier check's copies that cannot be removed", unremovable,
     "this tree's build/verify/ cannot be written: Permission denied", outcomes.UNWRITABLE),
    ("a targets table of a row too short", with_table(b"amd64 x86_64-linux-musl\n"),
     "this tree's cmake/targets.txt line 1: not a row of 8 fields: amd64 x86_64-linux-musl; unpack the release's "
     "source again", outcomes.TREE_MALFORMED),
    ("a targets table that names an architecture twice", with_table(b"amd64 a b c d - 12 deb\namd64 a b c d - 12 -\n"),
     "this tree's cmake/targets.txt names an architecture twice", outcomes.TREE_MALFORMED),
    ("a targets table not in UTF-8", with_table(b"# \xe9\n"), "this tree's cmake/targets.txt is not UTF-8 text",
     outcomes.TREE_MALFORMED),
    ("no targets table", with_table(None), "this tree cannot be read: cmake/targets.txt: No such file or directory",
     outcomes.TREE_UNREAD),
    ("a tree that names no version", unversioned, "this tree's CMakeLists.txt names no version of the project",
     outcomes.TREE_MALFORMED),
    ("a tree that cannot be packed", unpackable,
     "this tree cannot be read: packing this tree as the release packs its source failed (status 2)",
     outcomes.TREE_UNREAD),
    ("a tree with a file that cannot be read", unlisted_tree,
     "this tree cannot be read: CMakeLists.txt: Permission denied", outcomes.TREE_UNREAD),
    ("a tree that packs otherwise with the same files", stamped_otherwise,
     "this tree holds the files of program-1.0.0.tar.gz, and yet does not pack into it with the record's "
     "Source-Date-Epoch, 1797897600", outcomes.NOT_SOURCE_STAMPED),
    ("a record without an environment of a release that builds, in a tree that keeps a rebuild", kept_rebuild_refused,
     "program-1.0.0.record: it names no build environment of Debian trixie", outcomes.FOLDER_REFUSED),
    ("a tree of another version", lambda test: source_is(test, tree(test, "1.0.1"), "0" * 40),
     "the release is version 1.0.0; this tree is of version 1.0.1", outcomes.OTHER_VERSION),
    ("a tree of a version that the release's starts with", lambda test: source_is(test, tree(test, "1.0"), "0" * 40),
     "this tree is of version 1.0", outcomes.OTHER_VERSION),
    ("a tree of a version that starts with the release's",
     lambda test: source_is(test, tree(test, "1.0.0+x"), "0" * 40), "this tree is of version 1.0.0+x",
     outcomes.OTHER_VERSION),
    ("a .git that git cannot read", lambda test: source_is(test, tree(test, checkout="broken"), "0" * 40),
     "this is no git checkout: fatal:", outcomes.NO_CHECKOUT),
    ("a checkout with changes", lambda test: source_is(test, changed(test)),
     "this checkout has changes; check out the release's commit as it was committed:\n M CMakeLists.txt",
     outcomes.CHANGES),
    ("a checkout at another commit", at(lambda _: "0" * 40),
     "the release was built from commit 0000000000000000000000000000000000000000, and this checkout is at "
     "another: git checkout 0000000000000000000000000000000000000000", outcomes.OTHER_COMMIT),
    # near misses of the literal comparison of the commits
    ("a checkout at a commit that the record's starts with", at(lambda head: head + "0" * 24),
     "and this checkout is at another", outcomes.OTHER_COMMIT),
    ("a checkout at the record's commit in capitals", at(str.upper), "and this checkout is at another",
     outcomes.OTHER_COMMIT),
    ("a tree that does not pack into the listed source tarball, which the folder lacks",
     lambda test: source_is(test, tree(test), "0" * 40, without_source(test)),
     "this tree is not the release's source: it does not pack into the program-1.0.0.tar.gz that SHA256SUMS "
     "lists", outcomes.NOT_SOURCE),
    ("a tree that does not pack into the source tarball in the folder",
     lambda test: source_is(test, tree(test), "0" * 40),
     "this tree is not the release's source, program-1.0.0.tar.gz: the files above differ",
     outcomes.NOT_SOURCE_NAMED),
    ("a release built on another processor", on_another_processor,
     "the release was built on amd64, and this machine is arm64", outcomes.OTHER_PROCESSOR),
    ("mirrors that apt cannot read", unread_mirrors,
     "apt could not read the mirrors of Debian bookworm; it said:\nErr:1 http://127.0.0.1:1/debian bookworm",
     outcomes.APT_UNREAD),
]


# Versions of the characters that a record's pins may hold, each with
# whether dpkg --validate-version takes it, which the check's own syntax
# check must agree with.
VERSIONS = [("1.0", True), ("1:1.0-1", True), ("0", True), ("2147483647:1", True), ("2147483648:1", False),
            ("1.0-", False), ("1-1-", False), ("1--1", True), ("1.0-a-b", True), ("1~rc1+b1", True), ("a1", False),
            ("1:a", False), ("1:", False), (":1", False), ("-1", False), ("", False), ("1.0~-1", True),
            ("99999999999999999999:1", False)]


class Versions(unittest.TestCase):
    @unittest.skipIf(shutil.which("dpkg") is None, "needs dpkg")
    def test_the_checks_version_syntax_is_dpkgs(self):
        for version, valid in VERSIONS:
            with self.subTest(version):
                done = subprocess.run(["dpkg", "--validate-version", "--", version], capture_output=True)
                self.assertEqual(done.returncode == 0, valid)
                self.assertEqual(sums.version_accepted(version), valid)


class Mirrors(unittest.TestCase):
    def test_the_mirrors_are_asked_only_of_the_names_that_they_have(self):
        asked = []

        def apt(command, **_):
            asked.append(command)
            said = ("cmake\ng++\nlibc6\n" if "pkgnames" in command else
                    " cmake | 3.25.1-1 | http://x bookworm/main\n" if "madison" in command else "")
            return subprocess.CompletedProcess(command, 0, said, "")
        pins = [("cmake", "3.25.1-1"), ("libc6:arm64", "2.36-9"), ("gone", "1.0")] + [(f"p{n}", "1") for n in range(3)]
        with patched(archive.roots, "mirrors", lambda _: ["deb http://x/debian bookworm main"]), \
                patched(archive.subprocess, "run", apt):
            lacking = archive.lacking("bookworm", pins, scratch(self))
        self.assertEqual(lacking, [f"  {name} {version} (Debian bookworm)" for name, version in pins[1:]])
        self.assertEqual([command[command.index("madison") + 1:] for command in asked if "madison" in command],
                         [["cmake", "libc6:arm64"]])


class Stops(unittest.TestCase):
    def test_each_stop_before_the_build_says_why(self):
        for name, make, reason, refusal in STOPS:
            with self.subTest(name):
                with self.assertRaises(check.Refused) as refused:
                    make(self)
                self.assertEqual(refused.exception.status, refusal.status)
                self.assertIn(reason, str(refused.exception))
                self.assertTrue(refusal.made(str(refused.exception)), str(refused.exception))

    def test_a_checkout_at_the_records_commit_packs_into_its_source(self):
        tarball = source_is(self, tree(self, checkout=True))
        with tarfile.open(tarball) as packed:
            self.assertIn("program-1.0.0/CMakeLists.txt", packed.getnames())


def changed_deb(folder):
    with open(os.path.join(folder, "program_1.0.0_amd64.deb"), "ab") as stream:
        stream.write(b"x")


# Each outcome of a rebuild: how the release folder and the rebuilt folder
# differ from the fixture, whether all matches, and lines that the
# comparison must print, each with the outcome that says it.
OUTCOMES = [
    ("every file matches", None, None, True,
     [(outcomes.MATCHES, f"{RECORD}: matches"), (outcomes.MATCHES, f"{TARBALL}: matches")]),
    ("roots of another day", None, lambda rebuilt: edit(rebuilt, RECORD, r"^ bookworm-security .*$",
                                                        " bookworm-security Mon, 01 Jan 2024 00:00:00 UTC"),
     True, [(outcomes.MATCHES_UNDATED, f"{RECORD}: matches, but for the dates of the mirrors' Release files")]),
    ("another package version", None, lambda rebuilt: edit(rebuilt, RECORD, r"^ musl-dev .*$", " musl-dev 1.2.4-1"),
     False, [(outcomes.FILE_DIFFERS, f"{RECORD}: differs")]),
    ("an artefact that differs", None, appended(TARBALL, "x", listed=False), False,
     [(outcomes.FILE_DIFFERS, f"{TARBALL}: differs"), (outcomes.MATCHES, f"{RECORD}: matches")]),
    ("an artefact missing from the rebuild", None, removed(TARBALL), False,
     [(outcomes.NOT_REBUILT, f"{TARBALL}: missing from this rebuild")]),
    ("an artefact missing from SHA256SUMS", None, added("program-1.0.0-mips-linux-musl.tar.gz"), False,
     [(outcomes.NOT_LISTED, "program-1.0.0-mips-linux-musl.tar.gz: rebuilt, but missing from SHA256SUMS")]),
    ("a file in the folder replaced, its sum left alone", changed_deb, None, False,
     [(outcomes.AT_HAND_DIFFERS,
       "program_1.0.0_amd64.deb: the file in the folder differs from the rebuilt one and from SHA256SUMS"),
      (outcomes.MATCHES, f"{TARBALL}: matches")]),
    ("a file in the folder replaced by a link since it was checked", replaced(TARBALL, linked), None, False,
     [(outcomes.AT_HAND_REFUSED, f"{TARBALL}: the file in the folder differs from the rebuilt one: {TARBALL} is a "
       "symbolic link, not a regular file of the folder")]),
    ("an artefact rebuilt under its name in capitals", None, renamed(TARBALL, TARBALL.upper()), False,
     [(outcomes.NOT_REBUILT, f"{TARBALL}: missing from this rebuild"),
      (outcomes.NOT_LISTED, f"{TARBALL.upper()}: rebuilt, but missing from SHA256SUMS")]),
    ("a file not in the folder", removed(TARBALL), None, True,
     [(outcomes.NOT_AT_HAND, f"{TARBALL}: matches SHA256SUMS, not in the folder"),
      (outcomes.MATCHES, "program_1.0.0_amd64.deb: matches")]),
]


class Rebuild(unittest.TestCase):
    def test_each_outcome(self):
        for name, in_folder, in_rebuild, matched, expected in OUTCOMES:
            with self.subTest(name):
                folder, rebuilt = (os.path.join(scratch(self), name) for name in ("release", "rebuilt"))
                shutil.copytree(FIXTURE, folder)
                release = facts(self, folder)
                shutil.copytree(FIXTURE, rebuilt)
                os.remove(os.path.join(rebuilt, "SHA256SUMS"))
                for change, where in ((in_folder, folder), (in_rebuild, rebuilt)):
                    if change:
                        change(where)
                lines, all_match = check.compare(release, rebuilt)
                self.assertEqual(all_match, matched)
                for said, line in expected:
                    self.assertIn(line, lines)
                    self.assertTrue(said.made(line), line)
                self.assertEqual(len(lines), 4 + sum(said == outcomes.NOT_LISTED for said, _ in expected))

    def test_a_file_in_the_folder_of_another_size_differs_unread(self):
        folder, rebuilt = (os.path.join(scratch(self), name) for name in ("release", "rebuilt"))
        shutil.copytree(FIXTURE, folder)
        release = facts(self, folder)
        shutil.copytree(FIXTURE, rebuilt)
        os.remove(os.path.join(rebuilt, "SHA256SUMS"))
        sparse(os.path.join(folder, "program_1.0.0_amd64.deb"), 64 << 30)
        with patched(check, "sha256", unread(check.sha256)):
            lines, all_match = check.compare(release, rebuilt)
        self.assertFalse(all_match)
        self.assertIn(outcomes.AT_HAND_DIFFERS(name="program_1.0.0_amd64.deb"), lines)


# A check killed (SIGKILL, with no chance to clean up) while it makes its
# rebuild: the change to made() that kills it, and whether the rebuild is in
# place when it dies.
BUILT = "build.build = lambda tree, out, *args, **options: open(os.path.join(out, 'a'), 'w').close()"
KILLED = {
    "in the build": ("build.build = lambda tree, out, *args, **options: (open(os.path.join(out, 'half'), 'w')"
                     ".close(), os.kill(os.getpid(), signal.SIGKILL))", False),
    "before the rebuild is named": (BUILT + "\nwrite = util.write_whole\nutil.write_whole = lambda path, data: "
                                    "os.kill(os.getpid(), signal.SIGKILL) if path.endswith('key') else "
                                    "write(path, data)", True),
}


class Kept(unittest.TestCase):
    def run_made(self, work, tarball, change):
        """check.made() in a process of its own, with CHANGE made to it first; its exit status."""
        code = ("import os, signal, sys\n"
                f"sys.path.insert(0, {os.path.join(HERE, '..', '..', 'scripts')!r})\n"
                "from release_tool import build, check, untrusted, util\n"
                f"{change}\n"
                "release = untrusted.Release('', '1.0.0', {}, 'program-1.0.0.record', '', 'c' * 40, 0, [])\n"
                f"check.made({work!r}, {tarball!r}, release, 'key')\n")
        return subprocess.run([sys.executable, "-B", "-c", code], stdout=subprocess.DEVNULL).returncode

    def test_a_check_killed_while_it_rebuilds_leaves_no_rebuild_that_the_next_takes(self):
        for name, (change, in_place) in KILLED.items():
            with self.subTest(name):
                work = scratch(self)
                tarball = os.path.join(work, "source.tar.gz")
                with tarfile.open(tarball, "w:gz") as stream:
                    stream.addfile(tarfile.TarInfo("program-1.0.0/README.md"), io.BytesIO(b""))
                self.assertEqual(self.run_made(work, tarball, change), -signal.SIGKILL)
                self.assertEqual(os.path.isdir(os.path.join(work, "dist")), in_place)
                self.assertFalse(check.rebuilt_before(work, "key"))
                self.assertEqual(self.run_made(work, tarball, BUILT), 0)
                self.assertTrue(check.rebuilt_before(work, "key"))
                self.assertEqual(os.listdir(os.path.join(work, "dist")), ["a"])
                self.assertFalse(check.rebuilt_before(work, "another key"))


class Stopped(unittest.TestCase):
    def test_a_check_stopped_says_whether_it_had_begun_a_rebuild(self):
        def signalled(*_):
            os.kill(os.getpid(), signal.SIGINT)

        for begun, said in (([], "stopped by a signal; it had rebuilt nothing"),
                            (["key"], "stopped by a signal; the next check starts its rebuild again")):
            with self.subTest(said), handlers_kept(), patched(check.project, "TOP", scratch(self)), \
                    patched(check, "checked", signalled), patched(check, "RECEIVED", []), \
                    patched(check, "REBUILDING", begun), quietly():
                self.assertEqual(check.main("verify-release", ["folder"]), 130)
                self.assertIn(said, sys.stderr.getvalue())

    def test_a_check_stopped_by_a_signal_says_so_whatever_stops_first(self):
        def signalled(*_):
            os.kill(os.getpid(), signal.SIGINT)

        def failed_after_a_signal(*_):
            check.stopped(signal.SIGTERM, None)

        def build_failed_after_a_signal(*_):
            check.RECEIVED.append(signal.SIGINT)
            raise util.Stop("the rebuild failed: no root of Debian bookworm could be made", util.FAILED)

        cases = [("a signal", signalled), ("a signal's handler", failed_after_a_signal),
                 ("the roots' builds, stopped by the signal, first", build_failed_after_a_signal)]
        handlers = {number: signal.getsignal(number) for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)}
        for name, checked in cases:
            with self.subTest(name), unittest.mock.patch.object(check.project, "TOP", scratch(self)), \
                    unittest.mock.patch.object(check, "checked", checked), \
                    unittest.mock.patch.object(check, "RECEIVED", []), \
                    unittest.mock.patch.multiple(sys, stdout=io.StringIO(), stderr=io.StringIO()):
                try:
                    self.assertEqual(check.main("verify-release", ["folder"]), 130)
                    self.assertIn("verify-release: stopped by a signal", sys.stderr.getvalue())
                finally:
                    for number, handler in handlers.items():
                        signal.signal(number, handler)


SOURCE = "program-1.0.0.tar.gz"


def member(name, kind=tarfile.REGTYPE, data=b"", mode=0o644, link=""):
    info = tarfile.TarInfo(name)
    info.type, info.size, info.mode, info.linkname = kind, len(data), mode, link
    return info, data


PUBLISHED = [member("program-1.0.0", tarfile.DIRTYPE, mode=0o755),
             member("program-1.0.0/README.md", data=b"text\n"),
             member("program-1.0.0/LICENSE", data=b"MIT\n"),
             member("program-1.0.0/scripts", tarfile.DIRTYPE, mode=0o755),
             member("program-1.0.0/scripts/run", data=b"run\n", mode=0o755),
             member("program-1.0.0/scripts/licence", tarfile.SYMTYPE, link="../LICENSE"),
             member("program-1.0.0/gone", tarfile.DIRTYPE, mode=0o755)]
# Entries of a source tarball that the check reads nothing of, each refused
# as ENTRY_REFUSAL says.
ENTRY_REFUSAL = outcomes.TARBALL_ENTRY
HOSTILE_ENTRIES = [
    ("a FIFO", [member("program-1.0.0/fifo", tarfile.FIFOTYPE)]),
    ("a device", [member("program-1.0.0/null", tarfile.CHRTYPE)]),
    ("a hard link", [member("program-1.0.0/again", tarfile.LNKTYPE, link="program-1.0.0/LICENSE")]),
    ("a link out of the tree", [member("program-1.0.0/scripts/out", tarfile.SYMTYPE, link="../../etc")]),
    ("an absolute link", [member("program-1.0.0/passwd", tarfile.SYMTYPE, link="/etc/passwd")]),
    ("an absolute path", [member("/etc/program", data=b"x")]),
    ("a path up", [member("program-1.0.0/../program", data=b"x")]),
    ("a file beside the tree", [member("program-1.0.1/README.md", data=b"x")]),
    ("a name with a control character", [member("program-1.0.0/\x1b[2J", tarfile.FIFOTYPE)]),
    # links that only lead out once the tarball's other links are followed
    ("a link out through an earlier link", [member("program-1.0.0/scripts/up", tarfile.SYMTYPE, link=".."),
                                            member("program-1.0.0/scripts/out", tarfile.SYMTYPE, link="up/..")]),
    ("a link out through a later link", [member("program-1.0.0/scripts/out", tarfile.SYMTYPE, link="up/.."),
                                         member("program-1.0.0/scripts/up", tarfile.SYMTYPE, link="..")]),
    ("a link out through an absolute link", [member("program-1.0.0/etc", tarfile.SYMTYPE, link="/etc"),
                                             member("program-1.0.0/passwd", tarfile.SYMTYPE, link="etc/passwd")]),
    ("a link that leads round", [member("program-1.0.0/a", tarfile.SYMTYPE, link="b"),
                                 member("program-1.0.0/b", tarfile.SYMTYPE, link="a")]),
    ("a file written through a link", [member("program-1.0.0/scripts/up", tarfile.SYMTYPE, link=".."),
                                       member("program-1.0.0/scripts/up/README.md", data=b"x")]),
    ("a name of a megabyte", [member("program-1.0.0/" + "x" * 1000000, tarfile.FIFOTYPE)]),
]
# Links that lead inside the tree once its other links are followed.
INSIDE = [member("program-1.0.0/scripts/up", tarfile.SYMTYPE, link=".."),
          member("program-1.0.0/scripts/licence", tarfile.SYMTYPE, link="up/LICENSE"),
          member("program-1.0.0/scripts/top", tarfile.SYMTYPE, link="up/scripts/up/."),
          member("program-1.0.0/scripts/dangling", tarfile.SYMTYPE, link="top/scripts/gone")]


def gzipped(data):
    """DATA (bytes) compressed as the source tarball is."""
    stream = io.BytesIO()
    with gzip.GzipFile(fileobj=stream, mode="wb", mtime=0) as packed:
        packed.write(data)
    return stream.getvalue()


def headed(size):
    """A tarball of one file whose header gives SIZE bytes, and of no data."""
    info = tarfile.TarInfo("program-1.0.0/large")
    info.size = size
    return gzipped(info.tobuf(tarfile.GNU_FORMAT))


def truncated():
    stream = io.BytesIO()
    with tarfile.open(fileobj=stream, mode="w:gz") as tarball:
        info, data = member("program-1.0.0/README.md", data=b"text\n" * 1000)
        tarball.addfile(info, io.BytesIO(data))
    return stream.getvalue()[:60]


# Source tarballs that the check refuses before it reads what they hold:
# the bytes of each (SIZE: a sparse file of that size), the reason given
# and the refusal that says it.
TARBALLS = [
    ("no gzip file", lambda: b"not a tarball\n", "program-1.0.0.tar.gz cannot be read as a gzip-compressed tar "
     "file: Not a gzipped file", outcomes.TARBALL_UNREAD),
    ("a tarball cut short", truncated, "program-1.0.0.tar.gz cannot be read as a gzip-compressed tar file",
     outcomes.TARBALL_UNREAD),
    ("no tar file inside", lambda: gzipped(b"x" * 600), "cannot be read as a gzip-compressed tar file",
     outcomes.TARBALL_UNREAD),
    ("an entry of 8 TiB", lambda: headed(8 << 40), "program-1.0.0.tar.gz holds more than 268435456 bytes, more than "
     "this project's source ever holds: its entries up to program-1.0.0/large hold 8796093022208",
     outcomes.TARBALL_LARGE),
    ("an entry past the limit", lambda: headed(untrusted.SOURCE_LIMIT + 1), "hold 268435457", outcomes.TARBALL_LARGE),
    ("a tarball past the limit", lambda: untrusted.SOURCE_LIMIT + 1, "holds more than 268435456 bytes, more than this "
     "project's source ever holds: it is 268435457 bytes", outcomes.TARBALL_LARGE),
]


def sums_of(test, folder):
    """The release in FOLDER as far as its SHA256SUMS tells it, its record unread."""
    listed = sums.by_name(os.path.join(taken(test, folder), "SHA256SUMS"))
    return untrusted.Release(folder, sums.version_of(listed), listed, RECORD, "", None, None, [])


class Tree(unittest.TestCase):
    def release(self, members):
        """A release folder with the source tarball of MEMBERS, listed in its SHA256SUMS."""
        folder = os.path.join(scratch(self), "release")
        os.mkdir(folder)
        with tarfile.open(os.path.join(folder, SOURCE), "w:gz") as tarball:
            for info, data in members:
                tarball.addfile(info, io.BytesIO(data))
        self.listed(folder, check.sha256_of(os.path.join(folder, SOURCE)))
        return folder

    def listed(self, folder, digest):
        with open(os.path.join(folder, "SHA256SUMS"), "w") as stream:
            stream.write(f"{SUM}  {RECORD}\n{digest}  {SOURCE}\n")

    def tree(self):
        tree = os.path.join(scratch(self), "tree")
        os.makedirs(os.path.join(tree, "scripts"))
        for name, text in (("README.md", "text\nmore\n"), ("scripts/run", "run\n"), ("LICENSE", "MIT\n"),
                           ("added", "")):
            with open(os.path.join(tree, name), "w") as stream:
                stream.write(text)
        os.symlink("../LICENSE", os.path.join(tree, "scripts/licence"))
        for ignored in ("build", "dist"):
            os.makedirs(os.path.join(tree, ignored, "deep"))
        return tree

    def test_changes_against_the_published_source(self):
        folder = self.release(PUBLISHED)
        self.assertEqual(check.tree_changes(sums_of(self, folder), self.tree()),
                         ["  added: added", "  changed: README.md", "  changed: scripts/run", "  removed: gone"])

    def test_the_names_of_a_changed_trees_files_are_printed_escaped(self):
        folder, tree = self.release(PUBLISHED), self.tree()
        open(os.path.join(tree, "new\x1b[2J\rline"), "w").close()
        os.remove(os.path.join(tree, "added"))
        self.assertEqual(check.tree_changes(sums_of(self, folder), tree),
                         ["  added: new\\x1b[2J\\rline", "  changed: README.md", "  changed: scripts/run",
                          "  removed: gone"])

    def test_an_entry_of_the_tree_that_is_no_file_is_named_unread(self):
        folder, top = self.release(PUBLISHED), self.tree()
        os.mkfifo(os.path.join(top, "fifo"))
        self.assertIn("  added: fifo", check.tree_changes(sums_of(self, folder), top))

    def test_a_tarball_that_is_not_the_listed_one_is_not_read(self):
        folder = self.release(PUBLISHED)
        release = sums_of(self, folder)
        with open(os.path.join(folder, SOURCE), "ab") as stream:
            stream.write(b"x")
        self.assertIsNone(check.tree_changes(release, self.tree()))
        os.remove(os.path.join(folder, SOURCE))
        self.assertIsNone(check.tree_changes(release, self.tree()))

    def test_each_hostile_entry_is_refused(self):
        for name, entries in HOSTILE_ENTRIES:
            with self.subTest(name):
                folder = self.release(PUBLISHED + entries)
                with self.assertRaises(check.Refused) as refused:
                    check.tree_changes(sums_of(self, folder), self.tree())
                self.assertIn("which is not a regular file, folder or link inside the tree program-1.0.0/",
                              str(refused.exception))
                self.assertTrue(ENTRY_REFUSAL.made(str(refused.exception)))
                self.assertNotIn("\x1b", str(refused.exception))
                self.assertLess(len(str(refused.exception)), 500)

    def test_links_that_lead_inside_through_other_links_are_taken(self):
        folder = self.release(PUBLISHED[:-2] + INSIDE)
        self.assertIn("  removed: scripts/top", check.tree_changes(sums_of(self, folder), self.tree()))

    def test_each_tarball_is_refused_before_it_is_read(self):
        for name, make, reason, refusal in TARBALLS:
            with self.subTest(name):
                folder = os.path.join(scratch(self), "release")
                os.mkdir(folder)
                data = make()
                if isinstance(data, int):
                    sparse(os.path.join(folder, SOURCE), data)
                    self.listed(folder, SUM)
                else:
                    with open(os.path.join(folder, SOURCE), "wb") as stream:
                        stream.write(data)
                    self.listed(folder, hashlib.sha256(data).hexdigest())
                with self.assertRaises(check.Refused) as refused, \
                        patched(untrusted, "sha256", unread(untrusted.sha256)):
                    check.tree_changes(sums_of(self, folder), self.tree())
                self.assertIn(reason, str(refused.exception))
                self.assertTrue(refusal.made(str(refused.exception)), str(refused.exception))

    def test_no_header_is_read_past_the_limit(self):
        folder = self.release([member("program-1.0.0/" + "x" * 4096, data=b"x")])
        with patched(untrusted, "SOURCE_LIMIT", 4096), self.assertRaises(check.Refused) as refused:
            check.tree_changes(sums_of(self, folder), self.tree())
        self.assertEqual(str(refused.exception), outcomes.TARBALL_LARGE(
            tarball=SOURCE, limit=4096, what="unpacked, it is larger still"))


def unread(sha256, most=1 << 20):
    """SHA256 (check.sha256), refusing to read more than MOST bytes: what the check must not read."""
    def limited(stream):
        try:
            size = os.fstat(stream.fileno()).st_size
        except (AttributeError, io.UnsupportedOperation):
            size = 0
        if size > most:
            raise AssertionError("a file larger than the check reads was read")
        return sha256(stream)
    return limited


if __name__ == "__main__":
    unittest.main()
