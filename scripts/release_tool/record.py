"""The record of a build, program-<version>.record: Debian-style fields,
written with python3-debian's deb822, and read strictly, as the check reads
a record that it does not trust yet. A first paragraph of the release (its
version, commit, time stamp and each artefact's sum and size), then one for
each build environment: its Debian release and architecture, the Date of
each mirror's Release file that its root was made from (Mirror-Dates), the
artefacts that it built (Files) and every package of its root at the
version that dpkg reports there (Packages). No path, host name or time of
the build goes in."""
import collections
import re

from . import outcomes
from .project import record_name as name_of
from .sums import PLAIN, of_version, version_accepted
from .util import shown

FIELD = re.compile(r"([A-Za-z0-9-]+):(.*)")
PACKAGE = re.compile(r"([a-z0-9][a-z0-9+.-]+)(?::([a-z0-9]+))? (?:([0-9]+):)?([0-9][A-Za-z0-9.+~-]*)")
DATES = "Mirror-Dates"
EPOCH = "Source-Date-Epoch"

Environment = collections.namedtuple("Environment", "release arch dates files pins")
Head = collections.namedtuple("Head", "commit epoch")


def pin_of(package, arch, version, host):
    """A package as the record lists it: its name, with :ARCH where that is
    neither the root's architecture HOST nor all, and its version."""
    return (package if arch in (host, "all") else f"{package}:{arch}", version)


def dates_of(release_files):
    """The Mirror-Dates lines of the Release files' TEXTS: each one's
    Codename (or Suite) and Date, sorted."""
    from debian import deb822
    lines = []
    for text in release_files:
        fields = deb822.Release(text)
        lines.append(f"{fields.get('Codename', fields.get('Suite', '?'))} {fields.get('Date', '?')}")
    return sorted(lines)


def epoch_of(text):
    """The Source-Date-Epoch of the record TEXT's first paragraph, as written, or None."""
    from debian import deb822
    head = deb822.Deb822(text)
    return next((head[name] for name in head if name == EPOCH), None)


def write(version, commit, epoch, checksums, environments):
    """The record's text: CHECKSUMS are (sum, size, name) of every artefact;
    ENVIRONMENTS the build environments in the order of their releases."""
    from debian import deb822
    head = deb822.Deb822()
    head["Source"] = "program"
    head["Version"] = version
    head["Git-Commit"] = commit
    head["Source-Date-Epoch"] = str(epoch)
    head["Checksums-Sha256"] = "".join(f"\n {digest} {size} {name}" for digest, size, name in sorted(
        checksums, key=lambda line: line[2]))
    paragraphs = [head]
    for environment in environments:
        paragraph = deb822.Deb822()
        paragraph["Debian-Release"] = environment.release
        paragraph["Architecture"] = environment.arch
        paragraph[DATES] = "".join(f"\n {line}" for line in environment.dates)
        paragraph["Files"] = "".join(f"\n {name}" for name in sorted(environment.files))
        paragraph["Packages"] = "".join(f"\n {name} {pinned}" for name, pinned in sorted(
            environment.pins, key=lambda pin: f"{pin[0]}\t{pin[1]}"))
        paragraphs.append(paragraph)
    return "\n".join(paragraph.dump() for paragraph in paragraphs)


def parse(text, version, releases, architectures, required=()):
    """The commit and time stamp (Head) and the build environments of the
    record TEXT of VERSION, or Refused: RELEASES are the code names of the
    Debian releases that the project is built on, ARCHITECTURES those that
    it builds for, REQUIRED the code names of those that build its
    artefacts, each of which has one build environment."""
    record = name_of(version)
    head = {"commit": None, "epoch": None}
    environments, built, environed = [], set(), set()
    current, field = head, None

    def refuse(number, refusal, **fields):
        raise refusal.stop(record=record, number=number, **{name: shown(value) for name, value in fields.items()})

    for number, line in enumerate(text.splitlines(), 1):
        if line == "":
            current, field = {"release": None, "arch": None, "pins": [], "files": [], "seen": set(), "dates": []}, None
            environments.append(current)
            continue
        match = FIELD.match(line)
        if match and not line.startswith(" "):
            field, value = match.group(1), match.group(2).removeprefix(" ")
            if current is head:
                if field == "Version" and value != version:
                    refuse(number, outcomes.RECORD_VERSION, value=value)
                if field == "Git-Commit":
                    if not re.fullmatch(r"[0-9a-f]{40,64}", value):
                        refuse(number, outcomes.RECORD_COMMIT, value=value)
                    if head["commit"] is not None:
                        refuse(number, outcomes.RECORD_COMMITS)
                    head["commit"] = value
                if field == "Source-Date-Epoch":
                    if not re.fullmatch(r"[0-9]{1,12}", value) or head["epoch"] is not None:
                        refuse(number, outcomes.RECORD_EPOCH, value=value)
                    head["epoch"] = value
            elif field == "Architecture":
                if not re.fullmatch(r"[a-z0-9]+", value) or current["arch"] is not None:
                    refuse(number, outcomes.RECORD_ARCH, value=value)
                if value not in architectures:
                    refuse(number, outcomes.RECORD_QUALIFIER, arch=value)
                current["arch"] = value
            elif field == "Debian-Release":
                if value not in releases:
                    refuse(number, outcomes.RECORD_RELEASE, release=value)
                if current["release"] is not None:
                    refuse(number, outcomes.RECORD_RELEASES, release=value)
                if value in environed:
                    refuse(number, outcomes.RECORD_ENVIRONMENTS, release=value)
                environed.add(value)
                current["release"] = value
            continue
        if not line.startswith(" "):
            refuse(number, outcomes.RECORD_LINE, line=line)
        if current is head:
            continue
        if field == DATES:
            current["dates"].append(line[1:])
        elif field == "Packages":
            match = PACKAGE.fullmatch(line[1:])
            if not match:
                refuse(number, outcomes.RECORD_PACKAGE, line=line)
            qualifier = match.group(2)
            package, pinned = line[1:].split(" ")
            # PACKAGE takes only names that dpkg takes (a letter or digit,
            # then letters, digits and "+.-").
            if not version_accepted(pinned):
                refuse(number, outcomes.RECORD_PACKAGE, line=line)
            if qualifier is not None and qualifier not in architectures:
                refuse(number, outcomes.RECORD_QUALIFIER, arch=qualifier)
            if package in current["seen"]:
                refuse(number, outcomes.RECORD_PACKAGE_TWICE, package=package)
            current["seen"].add(package)
            current["pins"].append((package, pinned))
        elif field == "Files":
            name = line[1:]
            if not PLAIN.fullmatch(name) or not of_version(name, version):
                refuse(number, outcomes.RECORD_NOT_ARTEFACT, name=name)
            if name in built:
                refuse(number, outcomes.RECORD_ARTEFACT_TWICE, name=name)
            built.add(name)
            current["files"].append(name)
    if head["commit"] is None:
        raise outcomes.RECORD_NO_COMMIT.stop(record=record)
    if head["epoch"] is None:
        raise outcomes.RECORD_NO_EPOCH.stop(record=record)
    if not environments:
        raise outcomes.RECORD_NO_ENVIRONMENT.stop(record=record)
    for index, environment in enumerate(environments, 1):
        if None in (environment["release"], environment["arch"]) or not environment["pins"]:
            raise outcomes.RECORD_ENVIRONMENT.stop(record=record, index=index)
        if not environment["files"]:
            raise outcomes.RECORD_NO_FILES.stop(record=record, index=index)
    for release in required:
        if release not in environed:
            raise outcomes.RECORD_NO_RELEASE.stop(record=record, release=release)
    return Head(head["commit"], int(head["epoch"])), [
        Environment(e["release"], e["arch"], e["dates"], e["files"], e["pins"]) for e in environments]


def undated(text):
    """The record TEXT's lines but for the dates of the mirrors' Release files."""
    kept, dates = [], False
    for line in text.splitlines():
        if FIELD.match(line) and not line.startswith(" "):
            dates = line.startswith(DATES + ":")
        if not dates:
            kept.append(line)
    return kept
