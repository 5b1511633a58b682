"""scripts/release_files.py on a small release folder (fixtures/release) and
copies of it, each changed as a hostile or a rebuilt folder would be."""
import hashlib
import os
import re
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import release_files  # noqa: E402

FIXTURE = os.path.join(HERE, "fixtures", "release")
RECORD = "program-1.0.0.record"
TARBALL = "program-1.0.0-x86_64-linux-musl.tar.gz"
RELEASES = ["bookworm", "trixie"]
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


def removed(name):
    return lambda folder: os.remove(os.path.join(folder, name))


SUM = "0" * 64
# Each refusal that the check's doc names: what is changed, and the reason given.
HOSTILE = [
    ("no SHA256SUMS", removed("SHA256SUMS"), "it holds no SHA256SUMS"),
    ("a control character", appended("SHA256SUMS", "\x1b[2J"), "a control character or a byte that is not ASCII"),
    ("a byte that is not ASCII", appended("SHA256SUMS", "\xe9"), "a control character or a byte"),
    ("no record", in_sums(r"^.*\.record\n", ""), "lists no record program-<version>.record"),
    ("two records", appended("SHA256SUMS", f"{SUM}  program-2.0.record\n"), "more than one record"),
    ("a version not in its syntax", in_sums(r"program-1\.0\.0\.record", "program-1.0.0;x.record"),
     "the version in SHA256SUMS is malformed"),
    ("a version dpkg refuses", in_sums(r"program-1\.0\.0\.record", "program-1.0.0-.record"),
     "the version in SHA256SUMS is malformed"),
    ("a line that is no sum", appended("SHA256SUMS", "not a sum\n"), "line 5: not a SHA-256 sum and a file name"),
    ("a path", in_sums(r"  program_", "  ../program_"), "not a plain file name: ../program_1.0.0_amd64.deb"),
    ("an option", in_sums(r"  program_1\.0\.0_amd64", "  -program_1.0.0_amd64"), "not a plain file name"),
    ("another version's file", appended("SHA256SUMS", f"{SUM}  program-1.0.1.tar.gz\n"),
     "not a file of version 1.0.0: program-1.0.1.tar.gz"),
    ("a file listed twice", appended("SHA256SUMS", f"{SUM}  {TARBALL}\n"), f"listed twice: {TARBALL}"),
    ("the record missing", removed(RECORD), f"it holds no {RECORD}"),
    ("another record", in_sums(r"^[0-9a-f]{64}(  program-1\.0\.0\.record)$", SUM + r"\1"),
     f"{RECORD} is not the file that SHA256SUMS lists"),
    ("a control character in the record", appended(RECORD, "\x07"), "a control character or a byte"),
    ("the record of another version", in_record(r"^Version: 1\.0\.0$", "Version: 1.0.1"),
     "the version is not SHA256SUMS's"),
    ("a commit not in hexadecimal", in_record(r"^Git-Commit: 0123", "Git-Commit: g123"), "the commit is malformed"),
    ("a short commit", in_record(r"^Git-Commit: ([0-9a-f]{39})[0-9a-f]$", r"Git-Commit: \1"),
     "the commit is malformed"),
    ("two commits", in_record(r"^(Git-Commit: .*)$", r"\1\n\1"), "more than one commit"),
    ("no commit", in_record(r"^Git-Commit: .*\n", ""), "it names no commit"),
    ("a time stamp not a number", in_record(r"^Source-Date-Epoch: .*$", "Source-Date-Epoch: $(date)"),
     "the time stamp is malformed"),
    ("no time stamp", in_record(r"^Source-Date-Epoch: .*\n", ""), "it names no Source-Date-Epoch"),
    ("a release not built on", in_record(r"^Debian-Release: bookworm$", "Debian-Release: sid"),
     "not a Debian release that this project is built on: sid"),
    ("two releases", in_record(r"^(Debian-Release: bookworm)$", r"\1\nDebian-Release: trixie"),
     "more than one Debian release"),
    ("an architecture not in its syntax", in_record(r"^Architecture: amd64$", "Architecture: amd 64"),
     "the architecture is malformed"),
    ("a package not in its syntax", in_record(r"^ g\+\+ ", " g++; "), "not a package and its version:  g++;"),
    ("a package as an option", in_record(r"^ g\+\+ ", " -g++ "), "not a package and its version"),
    ("a package version dpkg refuses", in_record(r"^ g\+\+ 4:12\.2\.0-3$", " g++ 4:12.2.0-"),
     "not a package and its version:  g++ 4:12.2.0-"),
    ("an architecture not built for", in_record(r"^ libc6:arm64 ", " libc6:mips64el "),
     "an architecture that the project does not build for: mips64el"),
    ("a package listed twice", in_record(r"^( musl-dev .*)$", r"\1\n\1"), "a package listed twice: musl-dev"),
    ("an environment without packages", in_record(r"^Packages:\n( .*\n)*", ""),
     "build environment 1 lacks its release, architecture or packages"),
    ("an artefact of another version", in_record(r"^ program-1\.0\.0\.tar\.gz$", " program-9.tar.gz"),
     "not an artefact of this release: program-9.tar.gz"),
    ("an artefact as a path", in_record(r"^ program-1\.0\.0\.tar\.gz$", " ../program-1.0.0.tar.gz"),
     "not an artefact of this release"),
    ("an artefact listed twice", in_record(r"^( program-1\.0\.0\.tar\.gz)$", r"\1\n\1"),
     "an artefact listed twice: program-1.0.0.tar.gz"),
    ("an environment without artefacts", in_record(r"^Files:\n( program.*\n)*", ""),
     "build environment 1 names no artefact"),
    ("no environment", in_record(r"\n\nDebian-Release:(.*\n)*", "\n"), "it names no build environment"),
    ("a line that is no field", in_record(r"^Packages:$", "Packages"), "neither a field nor its continuation"),
]


class Folder(unittest.TestCase):
    def copy(self):
        scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, scratch)
        folder = os.path.join(scratch, "release")
        shutil.copytree(FIXTURE, folder)
        return folder

    def test_facts_of_the_release(self):
        lines = release_files.facts(FIXTURE, RELEASES, ARCHITECTURES)
        self.assertEqual(lines[:2], ["version\t1.0.0", f"record\t{RECORD}"])
        self.assertIn("commit\t0123456789abcdef0123456789abcdef01234567", lines)
        self.assertIn("epoch\t1797897600", lines)
        self.assertIn("environment\t2\tbookworm\tamd64", lines)
        self.assertIn("pin\t2\tg++\t4:12.2.0-3", lines)
        self.assertIn("pin\t2\tlibc6:arm64\t2.36-9+deb12u13", lines)
        self.assertEqual([line for line in lines if line.startswith("file")],
                         [f"file\t2\t{name}" for name in (TARBALL, "program-1.0.0.tar.gz", "program_1.0.0_amd64.deb")])
        self.assertEqual(len([line for line in lines if line.startswith("sum\t")]), 4)

    def test_each_hostile_folder_is_refused_with_its_reason(self):
        for name, change, reason in HOSTILE:
            with self.subTest(name):
                folder = self.copy()
                change(folder)
                with self.assertRaises(release_files.Refused) as refused:
                    release_files.facts(folder, RELEASES, ARCHITECTURES)
                self.assertIn(reason, str(refused.exception))

    def test_a_refusal_exits_2_naming_the_folder(self):
        folder = self.copy()
        removed("SHA256SUMS")(folder)
        self.assertEqual(release_files.main(["", "facts", folder, "bookworm", "amd64"]), 2)


# Each outcome of a rebuild: how the rebuilt folder differs from the
# release, and the lines the comparison must print.
OUTCOMES = [
    ("every file matches", lambda rebuilt: None, True, [f"{RECORD}: matches", f"{TARBALL}: matches"]),
    ("roots of another day", lambda rebuilt: edit(rebuilt, RECORD, r"^ bookworm-security .*$",
                                                  " bookworm-security Mon, 01 Jan 2024 00:00:00 UTC"),
     True, [f"{RECORD}: matches, but for the dates of the mirrors' Release files"]),
    ("another package version", lambda rebuilt: edit(rebuilt, RECORD, r"^ musl-dev .*$", " musl-dev 1.2.4-1"),
     False, [f"{RECORD}: differs"]),
    ("an artefact that differs", appended(TARBALL, "x", listed=False), False,
     [f"{TARBALL}: differs", f"{RECORD}: matches"]),
    ("an artefact missing from the rebuild", removed(TARBALL), False, [f"{TARBALL}: missing from this rebuild"]),
    ("an artefact missing from SHA256SUMS", added("program-1.0.0-mips-linux-musl.tar.gz"), False,
     ["program-1.0.0-mips-linux-musl.tar.gz: rebuilt, but missing from SHA256SUMS"]),
]


class Rebuild(unittest.TestCase):
    def test_each_outcome(self):
        for name, change, matched, expected in OUTCOMES:
            with self.subTest(name):
                scratch = tempfile.mkdtemp()
                self.addCleanup(shutil.rmtree, scratch)
                rebuilt = os.path.join(scratch, "rebuilt")
                shutil.copytree(FIXTURE, rebuilt)
                os.remove(os.path.join(rebuilt, "SHA256SUMS"))
                change(rebuilt)
                lines, all_match = release_files.compare(FIXTURE, rebuilt)
                self.assertEqual(all_match, matched)
                for line in expected:
                    self.assertIn(line, lines)
                self.assertEqual(len(lines), 4 + (name == "an artefact missing from SHA256SUMS"))


class Tree(unittest.TestCase):
    def test_changes_against_the_published_source(self):
        scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, scratch)
        published, tree = os.path.join(scratch, "published"), os.path.join(scratch, "tree")
        for folder in (published, tree):
            os.makedirs(os.path.join(folder, "scripts"))
            for name, text in (("README.md", "text\n"), ("scripts/run", "run\n"), ("LICENSE", "MIT\n")):
                with open(os.path.join(folder, name), "w") as stream:
                    stream.write(text)
        os.chmod(os.path.join(published, "scripts/run"), 0o755)
        os.makedirs(os.path.join(published, "gone"))
        with open(os.path.join(tree, "README.md"), "a") as stream:
            stream.write("more\n")
        with open(os.path.join(tree, "added"), "w"):
            pass
        for ignored in ("build", "dist"):
            os.makedirs(os.path.join(tree, ignored, "deep"))
        self.assertEqual(release_files.tree_changes(published, tree),
                         ["  added: added", "  changed: README.md", "  changed: scripts/run", "  removed: gone"])
        self.assertEqual(release_files.tree_changes(published, published), [])


if __name__ == "__main__":
    unittest.main()
