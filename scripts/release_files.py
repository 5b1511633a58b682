#!/usr/bin/env python3
"""Reads a downloaded release's SHA256SUMS and record, which are untrusted
until checked, and compares a rebuild of it with them. Each of them is
taken once, as a copy in a folder of the check's own (TAKEN), and read only
there; every file of the release folder is opened as a regular file of that
folder itself, never through a link.

  release_files.py take DIR TAKEN
      copies DIR's SHA256SUMS and, where there is one, SHA256SUMS.sig into
      TAKEN, for their signature to be checked on the copies before anything
      reads them.
  release_files.py facts DIR TAKEN RELEASES ARCHITECTURES
      takes the record that TAKEN/SHA256SUMS names, checks it and each
      artefact in DIR against it, and prints what a rebuild needs, a fact a
      line, tab-separated:
        version VERSION / record NAME / commit HEX / epoch SECONDS
        sum SHA256 NAME              each line of SHA256SUMS
        environment N CODENAME ARCH  each build environment (paragraph N)
        pin N PACKAGE VERSION        each package of environment N
        file N NAME                  each artefact that environment N built
      RELEASES and ARCHITECTURES are the code names of the Debian releases
      that the project is built on and the architectures it builds for,
      separated by spaces.
  release_files.py sums TAKEN
      prints each line of TAKEN/SHA256SUMS as its sum, a space and its name.
  release_files.py tree DIR TAKEN TREE
      reads the source tarball in DIR, where it is the one that SHA256SUMS
      lists, and prints each entry of TREE (but its build/ and dist/
      folders) that is added, changed (its type, whether it is executable,
      or its contents) or removed against it; exits 1 where DIR holds no
      such tarball.
  release_files.py compare DIR TAKEN REBUILT
      prints, for each file that SHA256SUMS lists and each file of the
      rebuild in REBUILT, whether it matches: the rebuilt file against
      SHA256SUMS, and the file in DIR, where there is one, against the
      rebuilt one; exits 1 when any differs or is missing from either side.

Every command but tree and compare refuses (status 2, with the reason) what
the docs say the check refuses. Every name and version is compared
literally, and checked both against the project's own patterns and by
dpkg's own syntax checks.
"""
import hashlib
import os
import re
import stat
import subprocess
import sys
import tarfile

VERSION = re.compile(r"[0-9][A-Za-z0-9.+~]*")
PLAIN = re.compile(r"[A-Za-z0-9][A-Za-z0-9._+~-]*")
# A line as sha256sum --check reads it: the sum, a space, then a space
# (text) or an asterisk (binary), then the name, all the rest of the line.
SUM_LINE = re.compile(r"([0-9a-f]{64}) [ *](.*)")
FIELD = re.compile(r"([A-Za-z0-9-]+):(.*)")
PACKAGE = re.compile(r"([a-z0-9][a-z0-9+.-]+)(?::([a-z0-9]+))? (?:([0-9]+):)?([0-9][A-Za-z0-9.+~-]*)")
DATES = "Mirror-Dates"
# The largest SHA256SUMS, signature or record that the check takes.
LIMIT = 1 << 20
KINDS = ((stat.S_ISLNK, "a symbolic link"), (stat.S_ISDIR, "a folder"), (stat.S_ISFIFO, "a FIFO"),
         (stat.S_ISCHR, "a device"), (stat.S_ISBLK, "a device"), (stat.S_ISSOCK, "a socket"))


class Refused(Exception):
    """A folder that the check refuses, with the reason."""


def shown(text):
    """TEXT with every character but printable ASCII escaped, for a terminal."""
    return "".join(char if " " <= char <= "~" and char != "\\" else ascii(char)[1:-1] for char in text)


def dpkg_accepts(kind, value):
    """Whether dpkg's own syntax check of KIND (pkgname, version, archname) passes VALUE."""
    return subprocess.run(["dpkg", "--validate-" + kind, "--", value], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def open_regular(folder, name):
    """A binary stream of FOLDER's file NAME, opened only as a regular file of
    FOLDER itself, never through a link, or None where FOLDER has no NAME."""
    path = os.path.join(folder, name)
    try:
        before = os.lstat(path)
    except FileNotFoundError:
        return None
    if not stat.S_ISREG(before.st_mode):
        kind = next((what for test, what in KINDS if test(before.st_mode)), "not a file")
        raise Refused(f"{shown(name)} is {kind}, not a regular file of the folder")
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as error:
        raise Refused(f"{shown(name)} cannot be opened as a regular file of the folder: {error.strerror}")
    after = os.fstat(descriptor)
    if not stat.S_ISREG(after.st_mode) or (after.st_dev, after.st_ino) != (before.st_dev, before.st_ino):
        os.close(descriptor)
        raise Refused(f"{shown(name)} was replaced while it was opened")
    return os.fdopen(descriptor, "rb")


def take(folder, taken, name, missing=None):
    """Copies FOLDER's file NAME into TAKEN, refusing it past LIMIT; where it
    is missing, refuses with the reason MISSING, or returns False without one."""
    stream = open_regular(folder, name)
    if stream is None:
        if missing:
            raise Refused(missing)
        return False
    with stream:
        data = stream.read(LIMIT + 1)
    if len(data) > LIMIT:
        raise Refused(f"{name} is larger than {LIMIT} bytes, the most that the check takes")
    with open(os.path.join(taken, name), "xb") as copy:
        copy.write(data)
    return True


def take_signed(folder, taken):
    """Takes the files whose signature is checked: SHA256SUMS and its signature."""
    take(folder, taken, "SHA256SUMS", "it holds no SHA256SUMS")
    take(folder, taken, "SHA256SUMS.sig")


def ascii_text(path, name):
    with open(path, "rb") as stream:
        data = stream.read()
    if any(byte != 10 and not 32 <= byte <= 126 for byte in data):
        raise Refused(f"{name} holds a control character or a byte that is not ASCII")
    return data.decode("ascii")


def of_version(name, version):
    """Whether NAME is, literally, the name of one of VERSION's files: its
    source, its record, a static tarball or a Debian package."""
    exact = re.escape(version)
    return (name in (f"program-{version}.tar.gz", f"program-{version}.record")
            or re.fullmatch(rf"program-{exact}-[a-z0-9_]+-linux-musl[a-z]*\.tar\.gz", name) is not None
            or re.fullmatch(rf"program_{exact}_[a-z0-9]+\.deb", name) is not None)


def read_sums(taken):
    """The version and the (sum, name) lines of the SHA256SUMS taken into TAKEN."""
    lines = ascii_text(os.path.join(taken, "SHA256SUMS"), "SHA256SUMS").splitlines()
    matches = [SUM_LINE.fullmatch(line) for line in lines]
    for number, match in enumerate(matches, 1):
        if not match:
            raise Refused(f"SHA256SUMS line {number}: not a SHA-256 sum and a file name")
    records = [record.group(1) for match in matches
               if (record := re.fullmatch(r"program-(.*)\.record", match.group(2)))]
    if not records:
        raise Refused("SHA256SUMS lists no record program-<version>.record")
    if len(records) > 1:
        raise Refused("SHA256SUMS lists more than one record")
    version = records[0]
    if not VERSION.fullmatch(version) or not dpkg_accepts("version", version):
        raise Refused("the version in SHA256SUMS is malformed")
    sums, seen = [], set()
    for number, match in enumerate(matches, 1):
        name = match.group(2)
        if not PLAIN.fullmatch(name):
            raise Refused(f"SHA256SUMS line {number}: not a plain file name: {name}")
        if not of_version(name, version):
            raise Refused(f"SHA256SUMS line {number}: not a file of version {version}: {name}")
        if name in seen:
            raise Refused(f"SHA256SUMS line {number}: listed twice: {name}")
        seen.add(name)
        sums.append((match.group(1), name))
    return version, sums


def sha256(stream):
    """The SHA-256 sum of what is left to read of the binary STREAM."""
    digest = hashlib.sha256()
    for block in iter(lambda: stream.read(1 << 16), b""):
        digest.update(block)
    return digest.hexdigest()


def sha256_of(path):
    with open(path, "rb") as stream:
        return sha256(stream)


def read_record(folder, taken, version, sums, releases, architectures):
    """The commit, the time stamp and the build environments of the record,
    taken from FOLDER into TAKEN."""
    record = f"program-{version}.record"
    take(folder, taken, record, f"it holds no {record}, the record of the build, which the rebuild follows")
    path = os.path.join(taken, record)
    if sha256_of(path) != dict((name, digest) for digest, name in sums)[record]:
        raise Refused(f"{record} is not the file that SHA256SUMS lists")
    text = ascii_text(path, record)
    head = {"commit": None, "epoch": None}
    environments, built = [], set()
    current, field = head, None

    def refuse(number, why):
        raise Refused(f"{record} line {number}: {why}")

    for number, line in enumerate(text.splitlines(), 1):
        if line == "":
            current, field = {"release": None, "arch": None, "pins": [], "files": [], "seen": set()}, None
            environments.append(current)
            continue
        match = FIELD.match(line)
        if match and not line.startswith(" "):
            field, value = match.group(1), match.group(2).removeprefix(" ")
            if current is head:
                if field == "Version" and value != version:
                    refuse(number, "the version is not SHA256SUMS's")
                if field == "Git-Commit":
                    if not re.fullmatch(r"[0-9a-f]{40,64}", value):
                        refuse(number, "the commit is malformed")
                    if head["commit"] is not None:
                        refuse(number, "more than one commit")
                    head["commit"] = value
                if field == "Source-Date-Epoch":
                    if not re.fullmatch(r"[0-9]{1,12}", value) or head["epoch"] is not None:
                        refuse(number, "the time stamp is malformed")
                    head["epoch"] = value
            elif field == "Architecture":
                if (not re.fullmatch(r"[a-z0-9]+", value) or current["arch"] is not None
                        or not dpkg_accepts("archname", value)):
                    refuse(number, "the architecture is malformed")
                current["arch"] = value
            elif field == "Debian-Release":
                if value not in releases:
                    refuse(number, f"not a Debian release that this project is built on: {value}")
                if current["release"] is not None:
                    refuse(number, "more than one Debian release in a build environment")
                current["release"] = value
            continue
        if not line.startswith(" "):
            refuse(number, "neither a field nor its continuation")
        if current is head:
            continue
        if field == "Packages":
            match = PACKAGE.fullmatch(line[1:])
            if not match:
                refuse(number, f"not a package and its version: {line}")
            name, qualifier = match.group(1), match.group(2)
            package, pinned = line[1:].split(" ")
            if not dpkg_accepts("pkgname", name) or not dpkg_accepts("version", pinned):
                refuse(number, f"not a package and its version: {line}")
            if qualifier is not None and qualifier not in architectures:
                refuse(number, f"an architecture that the project does not build for: {qualifier}")
            if package in current["seen"]:
                refuse(number, f"a package listed twice: {package}")
            current["seen"].add(package)
            current["pins"].append((package, pinned))
        elif field == "Files":
            name = line[1:]
            if not PLAIN.fullmatch(name) or not of_version(name, version):
                refuse(number, f"not an artefact of this release: {name}")
            if name in built:
                refuse(number, f"an artefact listed twice: {name}")
            built.add(name)
            current["files"].append(name)
    if head["commit"] is None:
        raise Refused(f"{record}: it names no commit")
    if head["epoch"] is None:
        raise Refused(f"{record}: it names no Source-Date-Epoch")
    if not environments:
        raise Refused(f"{record}: it names no build environment")
    for index, environment in enumerate(environments, 1):
        if None in (environment["release"], environment["arch"]) or not environment["pins"]:
            raise Refused(f"{record}: build environment {index} lacks its release, architecture or packages")
        if not environment["files"]:
            raise Refused(f"{record}: build environment {index} names no artefact")
    return head, environments


def facts(folder, taken, releases, architectures):
    """The fact lines of the release in FOLDER, whose SHA256SUMS is taken
    into TAKEN, or Refused."""
    version, sums = read_sums(taken)
    head, environments = read_record(folder, taken, version, sums, releases, architectures)
    for _, name in sums:
        stream = open_regular(folder, name)
        if stream is not None:
            stream.close()
    lines = [f"version\t{version}", f"record\tprogram-{version}.record"]
    lines += [f"sum\t{digest}\t{name}" for digest, name in sums]
    lines += [f"commit\t{head['commit']}", f"epoch\t{head['epoch']}"]
    for index, environment in enumerate(environments, 2):
        lines.append(f"environment\t{index}\t{environment['release']}\t{environment['arch']}")
        lines += [f"pin\t{index}\t{package}\t{pinned}" for package, pinned in environment["pins"]]
        lines += [f"file\t{index}\t{name}" for name in environment["files"]]
    return lines


def undated(path):
    """The record at PATH but for the dates of the mirrors' Release files."""
    kept, dates = [], False
    with open(path, encoding="ascii", errors="replace") as stream:
        for line in stream.read().splitlines():
            if FIELD.match(line) and not line.startswith(" "):
                dates = line.startswith(DATES + ":")
            if not dates:
                kept.append(line)
    return kept


def outcome(folder, taken, rebuilt, record, digest, name):
    """The outcome line of NAME, listed in SHA256SUMS with DIGEST, and whether it matches."""
    path = os.path.join(rebuilt, name)
    if not os.path.isfile(path):
        return f"{name}: missing from this rebuild", False
    made = sha256_of(path)
    if made != digest:
        if name == record and undated(os.path.join(taken, name)) == undated(path):
            return f"{name}: matches, but for the dates of the mirrors' Release files", True
        return f"{name}: differs", False
    if name == record:
        return f"{name}: matches", True
    try:
        stream = open_regular(folder, name)
    except Refused as refusal:
        return f"{name}: the file in the folder differs from the rebuilt one: {refusal}", False
    if stream is None:
        return f"{name}: matches SHA256SUMS, not in the folder", True
    with stream:
        at_hand = sha256(stream)
    if at_hand != made:
        return f"{name}: the file in the folder differs from the rebuilt one and from SHA256SUMS", False
    return f"{name}: matches", True


def compare(folder, taken, rebuilt):
    """The outcome lines of a rebuild in REBUILT of the release in FOLDER,
    whose SHA256SUMS and record are taken into TAKEN, and whether all match."""
    version, sums = read_sums(taken)
    record = f"program-{version}.record"
    lines, matched = [], True
    for digest, name in sums:
        line, matches = outcome(folder, taken, rebuilt, record, digest, name)
        lines.append(line)
        matched = matched and matches
    listed = {name for _, name in sums}
    for name in sorted(os.listdir(rebuilt)):
        if name not in listed:
            lines.append(f"{name}: rebuilt, but missing from SHA256SUMS")
            matched = False
    return lines, matched


def listing(tree):
    """Each entry of TREE but build/ and dist/: its path, and its type, executable bit and contents."""
    entries = {}
    for top, folders, files in os.walk(tree):
        if top == tree:
            folders[:] = [name for name in folders if name not in ("build", "dist")]
        for name in folders + files:
            path = os.path.join(top, name)
            relative = os.path.relpath(path, tree)
            if os.path.islink(path):
                entries[relative] = "l " + os.readlink(path)
            elif os.path.isdir(path):
                entries[relative] = "d"
            else:
                entries[relative] = f"f{int(bool(os.stat(path).st_mode & 0o100))} {sha256_of(path)}"
    return entries


def inside(folder, target):
    """Whether the link TARGET, in the relative FOLDER, stays inside the tree."""
    path = os.path.normpath(os.path.join(folder, target))
    return not os.path.isabs(target) and path != ".." and not path.startswith("../")


def tarball_listing(stream, top, source):
    """The entries of the source tarball in the binary STREAM, as listing()
    gives a tree's, below its one folder TOP; refuses an entry that is not a
    regular file, a folder or a link inside the tree."""
    entries = {}
    with tarfile.open(fileobj=stream, mode="r:gz") as tarball:
        for member in tarball:
            parts = member.name.rstrip("/").split("/")
            relative = "/".join(parts[1:])
            plain = parts[0] == top and all(part not in ("", ".", "..") for part in parts[1:])
            if plain and not relative and member.isdir():
                continue
            if not plain or not (member.isfile() or member.isdir()
                                 or member.issym() and inside(os.path.dirname(relative), member.linkname)):
                raise Refused(f"{source} holds {shown(member.name)}, which is not a regular file, folder or link "
                              f"inside the tree {top}/")
            if member.issym():
                entries[relative] = "l " + member.linkname
            elif member.isdir():
                entries[relative] = "d"
            else:
                with tarball.extractfile(member) as contents:
                    entries[relative] = f"f{int(bool(member.mode & 0o100))} {sha256(contents)}"
    return entries


def tree_changes(folder, taken, tree):
    """The lines that name each entry of TREE added, changed or removed
    against the source tarball in FOLDER, or None where FOLDER does not hold
    the one that SHA256SUMS lists."""
    version, sums = read_sums(taken)
    source = f"program-{version}.tar.gz"
    listed = dict((name, digest) for digest, name in sums).get(source)
    stream = open_regular(folder, source)
    if stream is None or listed is None:
        return None
    with stream:
        if sha256(stream) != listed:
            return None
        stream.seek(0)
        before = tarball_listing(stream, f"program-{version}", source)
    after = listing(tree)
    lines = [f"  added: {path}" for path in after if path not in before]
    lines += [f"  changed: {path}" for path in after if path in before and before[path] != after[path]]
    lines += [f"  removed: {path}" for path in before if path not in after]
    return sorted(shown(line) for line in lines)


USAGE = ("usage: release_files.py take DIR TAKEN | facts DIR TAKEN RELEASES ARCHITECTURES | sums TAKEN"
         " | tree DIR TAKEN TREE | compare DIR TAKEN REBUILT")


def main(argv):
    command, arguments = (argv[1], argv[2:]) if len(argv) > 1 else (None, [])
    try:
        if command == "take" and len(arguments) == 2:
            take_signed(*arguments)
        elif command == "facts" and len(arguments) == 4:
            print("\n".join(facts(arguments[0], arguments[1], arguments[2].split(), arguments[3].split())))
        elif command == "sums" and len(arguments) == 1:
            print("\n".join(f"{digest} {name}" for digest, name in read_sums(arguments[0])[1]))
        elif command == "tree" and len(arguments) == 3:
            lines = tree_changes(*arguments)
            if lines is None:
                return 1
            print("\n".join(lines))
        elif command == "compare" and len(arguments) == 3:
            lines, matched = compare(*arguments)
            print("\n".join(lines))
            return 0 if matched else 1
        else:
            print(USAGE, file=sys.stderr)
            return 2
    except Refused as refusal:
        print(f"verify-release: {shown(arguments[0])} is refused: {refusal}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
