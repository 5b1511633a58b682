#!/usr/bin/env python3
"""Reads a downloaded release's SHA256SUMS and record, which are untrusted
until checked, and compares a rebuild of it with them.

  release_files.py facts DIR RELEASES ARCHITECTURES
      prints what a rebuild needs of DIR, a fact a line, tab-separated:
        version VERSION / record NAME / commit HEX / epoch SECONDS
        sum SHA256 NAME              each line of SHA256SUMS
        environment N CODENAME ARCH  each build environment (paragraph N)
        pin N PACKAGE VERSION        each package of environment N
        file N NAME                  each artefact that environment N built
      RELEASES and ARCHITECTURES are the code names of the Debian releases
      that the project is built on and the architectures it builds for,
      separated by spaces. Refuses (status 2, with the reason) what the
      docs say the check refuses.
  release_files.py tree PUBLISHED TREE
      prints each entry of TREE (but its build/ and dist/ folders) that is
      added, changed (its type, whether it is executable, or its contents)
      or removed against the unpacked source tarball PUBLISHED.
  release_files.py compare DIR REBUILT
      prints, for each file that DIR's SHA256SUMS lists and each file of the
      rebuild in REBUILT, whether it matches; exits 1 when any differs or is
      missing from either side.

Every name and version is compared literally, and checked both against the
project's own patterns and by dpkg's own syntax checks.
"""
import hashlib
import os
import re
import subprocess
import sys

VERSION = re.compile(r"[0-9][A-Za-z0-9.+~]*")
PLAIN = re.compile(r"[A-Za-z0-9][A-Za-z0-9._+~-]*")
SUM_LINE = re.compile(r"([0-9a-f]{64})  \*?([^ ]+)")
FIELD = re.compile(r"([A-Za-z0-9-]+):(.*)")
PACKAGE = re.compile(r"([a-z0-9][a-z0-9+.-]+)(?::([a-z0-9]+))? (?:([0-9]+):)?([0-9][A-Za-z0-9.+~-]*)")
DATES = "Mirror-Dates"


class Refused(Exception):
    """A folder that the check refuses, with the reason."""


def dpkg_accepts(kind, value):
    """Whether dpkg's own syntax check of KIND (pkgname, version, archname) passes VALUE."""
    return subprocess.run(["dpkg", "--validate-" + kind, "--", value], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def ascii_text(path, name):
    with open(path, "rb") as stream:
        data = stream.read()
    if any(byte != 10 and not 32 <= byte <= 126 for byte in data):
        raise Refused(f"{name} holds a control character or a byte that is not ASCII")
    return data.decode("ascii")


def of_version(name, version):
    return (name.startswith(f"program-{version}-") or name.startswith(f"program-{version}.")
            or name.startswith(f"program_{version}_"))


def read_sums(folder):
    """The version and the (sum, name) lines of FOLDER's SHA256SUMS."""
    path = os.path.join(folder, "SHA256SUMS")
    if not os.path.isfile(path):
        raise Refused("it holds no SHA256SUMS")
    lines = ascii_text(path, "SHA256SUMS").splitlines()
    records = [m.group(1) for line in lines
               if (m := re.fullmatch(r"[0-9a-f]{64}  program-(.*)\.record", line))]
    if not records:
        raise Refused("SHA256SUMS lists no record program-<version>.record")
    if len(records) > 1:
        raise Refused("SHA256SUMS lists more than one record")
    version = records[0]
    if not VERSION.fullmatch(version) or not dpkg_accepts("version", version):
        raise Refused("the version in SHA256SUMS is malformed")
    sums, seen = [], set()
    for number, line in enumerate(lines, 1):
        match = SUM_LINE.fullmatch(line)
        if not match:
            raise Refused(f"SHA256SUMS line {number}: not a SHA-256 sum and a file name")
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


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for block in iter(lambda: stream.read(1 << 16), b""):
            digest.update(block)
    return digest.hexdigest()


def read_record(folder, version, sums, releases, architectures):
    """The commit, the time stamp and the build environments of FOLDER's record."""
    record = f"program-{version}.record"
    path = os.path.join(folder, record)
    if not os.path.isfile(path):
        raise Refused(f"it holds no {record}, the record of the build, which the rebuild follows")
    if sha256(path) != dict((name, digest) for digest, name in sums)[record]:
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


def facts(folder, releases, architectures):
    """The fact lines of FOLDER, or Refused."""
    version, sums = read_sums(folder)
    head, environments = read_record(folder, version, sums, releases, architectures)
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


def compare(folder, rebuilt):
    """The outcome lines of a rebuild in REBUILT of the release in FOLDER, and whether all match."""
    version, sums = read_sums(folder)
    record = f"program-{version}.record"
    lines, matched = [], True
    for digest, name in sums:
        path = os.path.join(rebuilt, name)
        if not os.path.isfile(path):
            lines.append(f"{name}: missing from this rebuild")
            matched = False
        elif sha256(path) == digest:
            lines.append(f"{name}: matches")
        elif name == record and undated(os.path.join(folder, name)) == undated(path):
            lines.append(f"{name}: matches, but for the dates of the mirrors' Release files")
        else:
            lines.append(f"{name}: differs")
            matched = False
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
                entries[relative] = f"f{int(bool(os.stat(path).st_mode & 0o100))} {sha256(path)}"
    return entries


def tree_changes(published, tree):
    """The lines that name each entry of TREE added, changed or removed against PUBLISHED."""
    before, after = listing(published), listing(tree)
    lines = [f"  added: {path}" for path in after if path not in before]
    lines += [f"  changed: {path}" for path in after if path in before and before[path] != after[path]]
    lines += [f"  removed: {path}" for path in before if path not in after]
    return sorted(lines)


def main(argv):
    if len(argv) == 5 and argv[1] == "facts":
        try:
            print("\n".join(facts(argv[2], argv[3].split(), argv[4].split())))
        except Refused as refusal:
            print(f"verify-release: {argv[2]} is refused: {refusal}", file=sys.stderr)
            return 2
        return 0
    if len(argv) == 4 and argv[1] == "tree":
        print("\n".join(tree_changes(argv[2], argv[3])))
        return 0
    if len(argv) == 4 and argv[1] == "compare":
        lines, matched = compare(argv[2], argv[3])
        print("\n".join(lines))
        return 0 if matched else 1
    print("usage: release_files.py facts DIR RELEASES ARCHITECTURES | tree PUBLISHED TREE | compare DIR REBUILT",
          file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
