"""SHA256SUMS: written as `sha256sum` writes it, and read as
`sha256sum --check` reads it (the sum, a space, then a space or an
asterisk, then the name, all the rest of the line), refusing any line that
names anything but one plain file of the release's version, once."""
import hashlib
import os
import re

from . import outcomes, project
from .util import shown

NAME = "SHA256SUMS"
LINE = re.compile(r"([0-9a-f]{64}) [ *](.*)")
VERSION = re.compile(r"[0-9][A-Za-z0-9.+~]*")
PLAIN = re.compile(r"[A-Za-z0-9][A-Za-z0-9._+~-]*")
RECORD = re.compile(r"program-(.*)\.record")


def sha256(stream):
    """The SHA-256 sum of what is left to read of the binary STREAM."""
    digest = hashlib.sha256()
    for block in iter(lambda: stream.read(1 << 16), b""):
        digest.update(block)
    return digest.hexdigest()


def sha256_of(path):
    with open(path, "rb") as stream:
        return sha256(stream)


# A version as dpkg --validate-version takes it, where it is made only of
# the characters that a version of the project or a package pin may hold:
# an epoch (a number that fits a C int), an upstream version that starts
# with a digit, and a revision after the last hyphen, never empty. Checked
# here rather than by dpkg, so that a record of many pins takes no process
# for each (test_check holds this against dpkg's own check).
DPKG_VERSION = re.compile(r"(?:([0-9]+):)?[0-9][A-Za-z0-9.+~-]*")
EPOCHS = 1 << 31


def version_accepted(version):
    """Whether dpkg takes VERSION as a version."""
    match = DPKG_VERSION.fullmatch(version)
    return match is not None and int(match.group(1) or 0) < EPOCHS and not version.endswith("-")


def of_version(name, version):
    """Whether NAME is, literally, the name of one of VERSION's files: its
    source, its record, a static tarball or a Debian package."""
    exact = re.escape(version)
    return (name in (project.source_name(version), project.record_name(version))
            or re.fullmatch(rf"program-{exact}-[a-z0-9_]+-linux-musl[a-z]*\.tar\.gz", name) is not None
            or re.fullmatch(rf"program_{exact}_[a-z0-9]+\.deb", name) is not None)


def ascii_text(path, name):
    with open(path, "rb") as stream:
        data = stream.read()
    bad = re.search(rb"[^\n -~]", data)
    if bad:
        raise outcomes.NOT_ASCII.stop(name=name, number=data.count(b"\n", 0, bad.start()) + 1)
    return data.decode("ascii")


def parse(text):
    """The version and the (sum, name) lines of the SHA256SUMS TEXT, or Refused."""
    matches = [LINE.fullmatch(line) for line in text.splitlines()]
    for number, match in enumerate(matches, 1):
        if not match:
            raise outcomes.SUMS_LINE.stop(number=number, line=shown(text.splitlines()[number - 1]))
    records = [record.group(1) for match in matches if (record := RECORD.fullmatch(match.group(2)))]
    if not records:
        raise outcomes.SUMS_NO_RECORD.stop()
    if len(records) > 1:
        raise outcomes.SUMS_RECORDS.stop()
    version = records[0]
    if not VERSION.fullmatch(version) or not version_accepted(version):
        raise outcomes.SUMS_VERSION.stop(version=shown(version))
    sums, seen = [], set()
    for number, match in enumerate(matches, 1):
        name = match.group(2)
        if not PLAIN.fullmatch(name):
            raise outcomes.SUMS_NOT_PLAIN.stop(number=number, name=shown(name))
        if not of_version(name, version):
            raise outcomes.SUMS_OTHER_VERSION.stop(number=number, version=version, name=shown(name))
        if name in seen:
            raise outcomes.SUMS_TWICE.stop(number=number, name=shown(name))
        seen.add(name)
        sums.append((match.group(1), name))
    return version, sums


def read(path):
    """The version and the (sum, name) lines of the SHA256SUMS at PATH."""
    return parse(ascii_text(path, NAME))


def by_name(path):
    """The sum of each file that the SHA256SUMS at PATH names, by its name, in the file's order."""
    return {name: digest for digest, name in read(path)[1]}


def version_of(entries):
    """The version of the release whose SHA256SUMS ENTRIES (names, or a
    dict by name) name its record, program-<version>.record; None where
    they name no record or more than one."""
    versions = [found.group(1) for name in entries if (found := RECORD.fullmatch(name))]
    return versions[0] if len(versions) == 1 else None


def text_of(folder, names):
    """SHA256SUMS of the files NAMES of FOLDER, sorted, as sha256sum writes it."""
    return "".join(f"{sha256_of(os.path.join(folder, name))}  {name}\n" for name in sorted(names))
