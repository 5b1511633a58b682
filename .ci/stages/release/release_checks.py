#!/usr/bin/python3
"""Checks a release folder as a user receives it (.ci/stages/release/release):

  release_checks.py DIST COMMIT

DIST holds exactly the artefacts that the hardening table of
doc/hardening.md lists for this version and the project builds, the source
tarball, the record and SHA256SUMS; SHA256SUMS lists each once by its file
name, with its sum; the record names COMMIT and the source tarball's time
stamp, lists each artefact's sum and size, and for each Debian release that
builds artefacts, the files that the project builds there, the day of each
mirror's Release file, and a version of each tool that makes the bytes, the
compiler and musl of every cross target among them; and each tarball's
executable has the size that the README gives. Exits 1, naming each
problem, where any of that fails."""
import os
import re
import subprocess
import sys
import tarfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
sys.path.insert(0, os.path.join(TOP, "scripts"))
from release_tool import project, record, sums  # noqa: E402

# The tools whose versions make the bytes, in every root that builds.
TOOLS = ["binutils", "cmake", "dpkg", "tar", "gzip", "libc6", "g++", "musl-dev"]
SIZES = re.compile(r"^([0-9]+) KB to ([0-9]+) KB \(thousands of bytes\) in every tarball,", re.M)


def expected_files(table, version, listed):
    """The files of a release of VERSION whose artefacts the hardening table
    lists as LISTED: those that the project builds, the source tarball, the
    record and SHA256SUMS."""
    built = {name for number in project.releases(table) for name in project.artefacts(table, version, number)}
    return sorted((built & set(listed)) | {project.source_name(version), record.name_of(version), sums.NAME})


def record_problems(table, version, text, commit, epoch, checksums):
    """What is wrong with the record TEXT of VERSION, given the COMMIT and
    the EPOCH that it must name and the CHECKSUMS (name: (sum, size)) of
    the artefacts."""
    problems = []
    head = text.split("\n\n")[0]
    for line in (f"Git-Commit: {commit}", f"Source-Date-Epoch: {epoch}"):
        if line not in head.splitlines():
            problems.append(f"the record has no line {line}")
    for name, (digest, size) in sorted(checksums.items()):
        if f" {digest} {size} {name}" not in head.splitlines():
            problems.append(f"the record lists another checksum of {name}")
    architectures = [target.arch for target in project.targets(TOP)]
    _, environments = record.parse(text, version, list(project.DEBIAN.values()), architectures)
    by_release = {environment.release: environment for environment in environments}
    host = project.host_arch()
    for number in project.releases(table):
        codename = project.DEBIAN[number]
        environment = by_release.get(codename)
        if environment is None:
            problems.append(f"the record has no build environment of Debian {codename}")
            continue
        if sorted(environment.files) != project.artefacts(table, version, number):
            problems.append(f"Debian {codename} built other files than the project builds there: "
                            f"{' '.join(environment.files)}")
        if len(environment.dates) < 3:
            problems.append(f"the record gives no day of each of Debian {codename}'s mirrors")
        tools = TOOLS + [tool for target in project.cross(project.built_in(table, number), host)
                         for tool in (f"g++-{target.gnu}", f"musl-dev:{target.arch}")]
        held = {name for name, _ in environment.pins}
        problems += [f"the record names no version of {tool} in Debian {codename}"
                     for tool in tools if tool not in held]
    return problems


def size_problems(readme, executables):
    """What is wrong with the sizes of EXECUTABLES (tarball name: bytes)
    against the range that the README text gives."""
    match = SIZES.search(readme)
    if not match:
        return ["the README gives no size of the tarballs' executables"]
    low, high = int(match.group(1)), int(match.group(2))
    return [f"{name}'s executable is {size} bytes, not {low} KB to {high} KB as the README says"
            for name, size in sorted(executables.items()) if not low * 1000 <= size <= high * 1000]


def executable_size(path):
    top = os.path.basename(path)[:-len(".tar.gz")]
    with tarfile.open(path) as tarball:
        return tarball.getmember(f"{top}/bin/program").size


def problems_of(dist, commit):
    table = project.targets(TOP)
    with open(os.path.join(dist, sums.NAME), encoding="ascii") as stream:
        text = stream.read()
    version, listed = sums.parse(text)
    problems = []
    if any(not re.fullmatch(r"[0-9a-f]{64}  [^/ ]+", line) for line in text.splitlines()):
        problems.append("SHA256SUMS is not a sum, two spaces and a file name a line")
    table_names = subprocess.run([os.path.join(TOP, ".ci", "shared", "hardening.py"), "artefacts", version], check=True,
                                 capture_output=True, text=True).stdout.split()
    expected = expected_files(table, version, table_names)
    if not set(table_names) & set(expected):
        problems.append("doc/hardening.md lists no artefact")
    present = sorted(os.listdir(dist))
    if present != expected:
        problems.append("dist/ holds other files than doc/hardening.md's artefacts and SHA256SUMS: "
                        + " ".join(present))
    if sorted(name for _, name in listed) != sorted(set(expected) - {sums.NAME}):
        problems.append("SHA256SUMS does not list each artefact once by its file name")
    for digest, name in listed:
        if os.path.isfile(os.path.join(dist, name)) and sums.sha256_of(os.path.join(dist, name)) != digest:
            problems.append(f"SHA256SUMS lists another sum of {name}")
    checksums = {name: (digest, os.path.getsize(os.path.join(dist, name))) for digest, name in listed
                 if name != record.name_of(version) and os.path.isfile(os.path.join(dist, name))}
    with tarfile.open(os.path.join(dist, project.source_name(version))) as tarball:
        epoch = int(tarball.getmember(f"program-{version}").mtime)
    with open(os.path.join(dist, record.name_of(version)), encoding="ascii") as stream:
        problems += record_problems(table, version, stream.read(), commit, epoch, checksums)
    executables = {name: executable_size(os.path.join(dist, name)) for name in present
                   if name.startswith(f"program-{version}-") and name.endswith(".tar.gz")}
    with open(os.path.join(TOP, "README.md"), encoding="utf-8") as stream:
        problems += size_problems(stream.read(), executables)
    for name, size in sorted(executables.items()):
        print(f"release: {name}: its executable is {size} bytes")
    return problems


def main(argv):
    if len(argv) != 3:
        print("usage: .ci/stages/release/release_checks.py DIST COMMIT", file=sys.stderr)
        return 2
    problems = problems_of(argv[1], argv[2])
    for problem in problems:
        print(f"ci: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
