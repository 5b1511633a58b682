"""Everything that the check of a release (scripts/verify-release) can end
with, each said once: its refusals, which stop it with status 2 and the
reason, and the outcomes of its comparisons, each with the status that it
leads to and the phrase that doc/checking.md gives it in italics. The
check, the SHA256SUMS reader and the record reader say each through this
table, the tests check doc/checking.md against it, and the tests of the
check, with those of continuous integration (.ci/verify_outcomes.py), make
each happen."""
import collections
import re
import string

from .util import DIFFERS, FAILED, OK, REFUSED, Refused, Stop

# Every entry, in the order of this file.
ALL = []


class Said(collections.namedtuple("Said", "text status doc")):
    """What the check says: TEXT, a format string with named fields; the
    exit STATUS that it leads to; and DOC, the phrase in italics under which
    doc/checking.md tells what it means."""
    __slots__ = ()

    def __call__(self, **fields):
        return self.text.format(**fields)

    def stop(self, **fields):
        """The refusal (or other stop) that says it with FIELDS."""
        return (Refused if self.status == REFUSED else Stop)(self(**fields), self.status)

    def made(self, message):
        """Whether MESSAGE is what this says, whatever its fields."""
        pattern = "".join(re.escape(literal) + ("" if field is None else "(?s:.*)")
                          for literal, field, _, _ in string.Formatter().parse(self.text))
        return re.fullmatch(pattern, message) is not None


def said(text, status, doc):
    entry = Said(text, status, doc)
    ALL.append(entry)
    return entry


def refusal(text, doc):
    return said(text, REFUSED, doc)


# The folder's refusals, each said inside FOLDER_REFUSED.
FOLDER_REFUSED = refusal("{folder} is refused: {reason}", "the folder is refused")
FOLDER_UNREAD = refusal("it is not a folder that this user can read: {why}", "not a folder that this user can read")
NO_SUMS = refusal("it holds no SHA256SUMS", "no SHA256SUMS")
NO_RECORD = refusal("it holds no {record}, the record of the build, which the rebuild follows", "no record")
OTHER_RECORD = refusal("{record} is not the file that SHA256SUMS lists", "another record")
NOT_REGULAR = refusal("{name} is {kind}, not a regular file of the folder",
                      "a file that is not a regular file of the folder itself")
UNOPENED = refusal("{name} cannot be opened as a regular file of the folder: {why}",
                   "one that cannot be opened as such")
REPLACED = refusal("{name} was replaced while it was opened", "one replaced while it was opened")
TOO_LARGE = refusal("{name} is larger than {limit} bytes, the most that the check takes", "a file larger than 1 MiB")
NOT_ASCII = refusal("{name} holds a control character or a byte that is not ASCII, on line {number}",
                    "a control character or a byte that is not ASCII")

SUMS_LINES = "a line of SHA256SUMS that is not a sum and a plain file name"
SUMS_LINE = refusal("SHA256SUMS line {number}: not a SHA-256 sum and a file name: {line}", SUMS_LINES)
SUMS_NOT_PLAIN = refusal("SHA256SUMS line {number}: not a plain file name: {name}", SUMS_LINES)
SUMS_NO_RECORD = refusal("SHA256SUMS lists no record program-<version>.record", "no record or more than one")
SUMS_RECORDS = refusal("SHA256SUMS lists more than one record", "no record or more than one")
MALFORMED = "a version, commit, time stamp, architecture or package that is malformed"
SUMS_VERSION = refusal("the version in SHA256SUMS is malformed: {version}", MALFORMED)
SUMS_OTHER_VERSION = refusal("SHA256SUMS line {number}: not a file of version {version}: {name}",
                             "a file of another version")
SUMS_TWICE = refusal("SHA256SUMS line {number}: listed twice: {name}", "a file or package listed twice")

# The record's, each of a line of it or of the whole.
RECORD_VERSION = refusal("{record} line {number}: the version is not SHA256SUMS's: {value}",
                         "a record of another version")
RECORD_COMMIT = refusal("{record} line {number}: the commit is malformed: {value}", MALFORMED)
RECORD_COMMITS = refusal("{record} line {number}: more than one commit", "more than one")
RECORD_EPOCH = refusal("{record} line {number}: the time stamp is malformed: {value}", MALFORMED)
RECORD_ARCH = refusal("{record} line {number}: the architecture is malformed: {value}", MALFORMED)
RECORD_RELEASE = refusal("{record} line {number}: not a Debian release that this project is built on: {release}",
                         "a Debian release that this project is not built on")
RECORD_RELEASES = refusal("{record} line {number}: more than one Debian release in a build environment: {release}",
                          "more than one")
RECORD_ENVIRONMENTS = refusal("{record} line {number}: a second build environment of Debian {release}",
                              "two build environments of one Debian release")
RECORD_LINE = refusal("{record} line {number}: neither a field nor its continuation: {line}",
                      "a line that is neither a field nor its continuation")
RECORD_PACKAGE = refusal("{record} line {number}: not a package and its version: {line}", MALFORMED)
RECORD_QUALIFIER = refusal("{record} line {number}: an architecture that the project does not build for: {arch}",
                           "an architecture that it does not build for")
RECORD_PACKAGE_TWICE = refusal("{record} line {number}: a package listed twice: {package}",
                               "a file or package listed twice")
RECORD_NOT_ARTEFACT = refusal("{record} line {number}: not an artefact of this release: {name}",
                              "a file of another version")
RECORD_ARTEFACT_TWICE = refusal("{record} line {number}: an artefact listed twice: {name}",
                                "a file or package listed twice")
LACKING = "a record that lacks its commit, its time stamp or a build environment"
RECORD_NO_COMMIT = refusal("{record}: it names no commit", LACKING)
RECORD_NO_EPOCH = refusal("{record}: it names no Source-Date-Epoch", LACKING)
RECORD_NO_ENVIRONMENT = refusal("{record}: it names no build environment", LACKING)
RECORD_NO_RELEASE = refusal("{record}: it names no build environment of Debian {release}", LACKING)
INCOMPLETE = "a build environment without its release, architecture, packages or artefacts"
RECORD_ENVIRONMENT = refusal("{record}: build environment {index} lacks its release, architecture or packages",
                             INCOMPLETE)
RECORD_NO_FILES = refusal("{record}: build environment {index} names no artefact", INCOMPLETE)

# What stops the check before it builds: its command line, the signatures,
# the tree that it runs in, this machine and the mirrors.
USAGE = refusal("usage: scripts/verify-release [--no-build] [--keyring KEYRING [--repository REPOSITORY]] DIR",
                "a command line that it does not take")
SIGNATURES = refusal("the release's signatures do not check", "signatures that do not check")
KEYRING = refusal("the keyring {keyring} cannot be read as a regular file: {why}; name the keyring's own file",
                  "a keyring that is not a regular file that it can read")
UNWRITABLE = refusal("this tree's build/verify/ cannot be written: {why}; run the check as a user who can write the "
                     "tree, or from a copy of it of that user's own", "a tree whose build/ it cannot write")
TREE_MALFORMED = refusal("this tree's {why}; unpack the release's source again, or check out the record's commit",
                         "a tree whose own tables are malformed")
TREE_UNREAD = refusal("this tree cannot be read: {why}; run the check as a user who can read all of it",
                      "a tree that it cannot read")
OTHER_VERSION = refusal("the release is version {release}; this tree is of version {tree}",
                        "a release of another version than the tree")
NO_CHECKOUT = refusal("this is no git checkout: {why}", "a checkout that git cannot read")
CHANGES = refusal("this checkout has changes; check out the release's commit as it was committed:\n{changes}",
                  "a checkout with changes")
OTHER_COMMIT = refusal("the release was built from commit {commit}, and this checkout is at another: "
                       "git checkout {commit}", "a checkout at another commit")
NOT_SOURCE = refusal("this tree is not the release's source: it does not pack into the {name} that SHA256SUMS "
                     "lists\n(put that {name} beside SHA256SUMS to have the files that differ named)",
                     "a tree that is not the release's source")
NOT_SOURCE_NAMED = refusal("this tree is not the release's source, {name}: the files above differ",
                           "a tree that is not the release's source")
NOT_SOURCE_STAMPED = refusal("this tree holds the files of {name}, and yet does not pack into it with the record's "
                             "Source-Date-Epoch, {epoch}: that is not the time stamp that the release packed its "
                             "source with, or this machine's tar or gzip packs otherwise",
                             "a tree that is not the release's source")
TARBALL_ENTRY = refusal("{tarball} holds {entry}, which is not a regular file, folder or link inside the tree {top}/",
                        "a source tarball with an entry that is not a regular file, folder or link inside its tree")
TARBALL_UNREAD = refusal("{tarball} cannot be read as a gzip-compressed tar file: {why}",
                         "a source tarball that cannot be read")
TARBALL_LARGE = refusal("{tarball} holds more than {limit} bytes, more than this project's source ever holds: {what}",
                        "a source tarball larger than this project's source ever is")
OTHER_PROCESSOR = refusal("the release was built on {arch}, and this machine is {host}",
                          "a release built on another processor than this machine's")
APT_UNREAD = refusal("apt could not read the mirrors of Debian {codename}; it said:\n{said}",
                     "mirrors that apt cannot read")

# The outcomes: of the mirrors, of the rebuild, and a line for each file.
MIRRORS_LACK = said("the mirrors lack these recorded versions:", DIFFERS, "the mirrors lack these recorded versions")
MIRRORS_HAVE = said("the mirrors have every recorded version", OK, "the mirrors have every recorded version")
REBUILD_FAILED = said("the rebuild failed: {why}", FAILED, "the rebuild failed")
MATCHES = said("{name}: matches", OK, "matches")
MATCHES_UNDATED = said("{name}: matches, but for the dates of the mirrors' Release files", OK,
                       "matches, but for the dates of the mirrors' Release files")
NOT_AT_HAND = said("{name}: matches SHA256SUMS, not in the folder", OK, "matches SHA256SUMS, not in the folder")
FILE_DIFFERS = said("{name}: differs", DIFFERS, "differs")
AT_HAND_DIFFERS = said("{name}: the file in the folder differs from the rebuilt one and from SHA256SUMS", DIFFERS,
                       "the file in the folder differs from the rebuilt one and from SHA256SUMS")
AT_HAND_REFUSED = said("{name}: the file in the folder differs from the rebuilt one: {refusal}", DIFFERS,
                       "the file in the folder differs from the rebuilt one")
NOT_REBUILT = said("{name}: missing from this rebuild", DIFFERS, "missing from this rebuild")
NOT_LISTED = said("{name}: rebuilt, but missing from SHA256SUMS", DIFFERS, "rebuilt, but missing from SHA256SUMS")
