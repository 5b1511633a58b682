"""What the docs state of the targets table (cmake/targets.txt), against
what the release tool derives from it (release_tool/project.py): which
Debian release builds each artefact, and the artefacts' names. Each
statement is found by its words in its doc, with its white space folded:
a table changed without the docs, or a doc reworded without this table of
statements, fails here."""
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(TOP, "scripts"))
import hardening  # noqa: E402
from release_tool import project, record  # noqa: E402

# The docs name each file of a version with this in its place.
VERSION = "<version>"
# The machine that the docs build on, natively; every other target is a cross one.
NATIVE = "amd64"
WORDS = {2: "two", 3: "three", 4: "four", 5: "five", 6: "six", 7: "seven", 8: "eight", 9: "nine", 10: "ten"}


def read(path):
    with open(os.path.join(TOP, path), encoding="utf-8") as stream:
        return stream.read()


def folded(path):
    return " ".join(read(path).split())


def targets():
    return project.targets(TOP)


def built_by(table, name):
    """The numbers of the Debian releases that build the artefact NAME."""
    return [number for number in project.releases(table) if name in project.artefacts(table, VERSION, number)]


def arches(table, number):
    return " and ".join(target.arch for target in project.built_in(table, number))


def debs(table):
    return [target.arch for target in table if target.deb]


def two(table):
    """The two releases that build artefacts, or None where there are not two."""
    numbers = project.releases(table)
    return numbers if len(numbers) == 2 else None


def all_but(table):
    """The first release, what the second builds, the second, what it builds:
    "Debian N for all but ..., Debian M for ..."."""
    if not two(table):
        return (f"not two releases but {project.releases(table)}",)
    first, second = two(table)
    return str(first), arches(table, second), str(second), arches(table, second)


def roots(table):
    """"A Debian N root, and a Debian M one for ...": a root for each release."""
    if not two(table):
        return (f"not two releases but {project.releases(table)}",)
    first, second = two(table)
    return str(first), str(second), arches(table, second)


def one_release(names):
    """The releases that build the artefacts NAMES(table): the one that
    builds them all, where the doc is right."""
    def derive(table):
        found = {number for name in names(table) for number in built_by(table, name)}
        return tuple(str(number) for number in sorted(found))
    return derive


def deb_files(table):
    """"./program_<version>_A.deb (or _B.deb)": the first package's name,
    then how each other's ends."""
    first, *others = [project.deb_name(VERSION, arch) for arch in debs(table)]
    return (first, *(name[len(f"program_{VERSION}"):] for name in others))


SOURCE = one_release(lambda table: [project.source_name(VERSION)])
PACKAGES = one_release(lambda table: [project.deb_name(VERSION, arch) for arch in debs(table)])
ARM64_PACKAGE = one_release(lambda table: [project.deb_name(VERSION, "arm64")])
LIST = r"([a-z0-9]+(?:(?:, | and )[a-z0-9]+)*)"

# Each statement: the doc, the words that state it (a regular expression,
# its groups the facts) and what the targets table makes of those facts.
STATEMENTS = [
    # which Debian release builds each artefact
    ("doc/releasing.md", r"\(`cmake/targets\.txt`: Debian ([0-9]+) for all but " + LIST + r", Debian ([0-9]+) for "
     + LIST + r"\)", all_but),
    ("doc/releasing.md", r"and the source tarball in the Debian ([0-9]+) root", SOURCE),
    ("doc/releasing.md", r"Both Debian packages are thus built on Debian ([0-9]+)", PACKAGES),
    ("doc/checking.md", r"\(a Debian ([0-9]+) root, and a Debian ([0-9]+) one for " + LIST + r"\)", roots),
    ("doc/hardening.md", r"`program_<version>_arm64\.deb`[^`]*\(the release builds it on Debian ([0-9]+)\)",
     ARM64_PACKAGE),
    ("doc/hardening.md", r"the arm64 package built from source there carries the note \(the released one is built "
     r"on Debian ([0-9]+)\)", ARM64_PACKAGE),
    # which artefacts there are, and their names
    ("README.md", r"Debian packages for " + LIST + r", and static executables for ([a-z]+) processors",
     lambda table: (" and ".join(debs(table)), WORDS.get(len(table), str(len(table))))),
    ("README.md", r"On Debian ([0-9]+), Debian ([0-9]+) and their derivatives \(" + LIST + r"\)",
     lambda table: (*(str(number) for number in sorted(project.DEBIAN)), " and ".join(debs(table)))),
    ("README.md", r"`apt-get install \./(program_<version>_[a-z0-9]+\.deb)` \(or `(_[a-z0-9]+\.deb)`\)",
     deb_files),
    ("README.md", r"The source, `(program-<version>\.tar\.gz)`,", lambda table: (project.source_name(VERSION),)),
    ("doc/releasing.md", r"Into `dist/` it puts: - `(program-<version>\.tar\.gz)`, the source",
     lambda table: (project.source_name(VERSION),)),
    ("doc/releasing.md", r"- `(program-<version>\.record)`, the record of the build",
     lambda table: (record.name_of(VERSION),)),
    ("doc/checking.md", r"the record, `(program-<version>\.record)`;", lambda table: (record.name_of(VERSION),)),
]


def table_after(path, header):
    """The rows of the table of the doc PATH whose header row begins with HEADER."""
    text = read(path)
    return hardening.table(text[text.index(header):])[1]


class Statements(unittest.TestCase):
    def test_each_statement_of_the_docs_is_what_the_targets_table_makes(self):
        table = targets()
        for path, words, derive in STATEMENTS:
            with self.subTest(path=path, words=words):
                found = re.findall(words, folded(path))
                self.assertEqual(len(found), 1, f"{path} does not state it once")
                facts = found[0] if isinstance(found[0], tuple) else (found[0],)
                self.assertEqual(facts, derive(table))


class Tables(unittest.TestCase):
    def test_the_readme_has_a_tarball_for_each_target_and_no_other(self):
        rows = table_after("README.md", "| `uname -m` | tarball |")
        self.assertEqual(sorted(row[1].strip("`") for row in rows),
                         sorted(project.tarball_name(VERSION, target) for target in targets()))

    def test_the_other_processors_are_the_cross_targets_each_from_its_release(self):
        rows = table_after("doc/building.md", "| processor | `PROGRAM_ARCH` |")
        table = targets()
        first = project.releases(table)[0]
        said = {}
        for row in rows:
            later = re.search(r"\(Debian ([0-9]+) and later, which have its musl\)", row[0])
            said[row[1].strip("`")] = int(later.group(1)) if later else first
        self.assertEqual(said, {target.arch: target.release for target in table if target.arch != NATIVE})

    def test_the_hardening_table_has_a_row_for_each_built_artefact_and_no_other(self):
        table = targets()
        built = {name for number in project.releases(table) for name in project.artefacts(table, VERSION, number)}
        self.assertEqual(sorted(hardening.artefacts(read(hardening.DOC), VERSION)),
                         sorted(built - {project.source_name(VERSION)}))


if __name__ == "__main__":
    unittest.main()
