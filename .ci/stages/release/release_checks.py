"""The checks of a release folder as a user receives it (the release stage):
DIST holds exactly the artefacts that the hardening table of
doc/hardening.md lists for this version and the project builds, the source
tarball, the record and SHA256SUMS; SHA256SUMS lists each once by its file
name, with its sum; the record names COMMIT and the source tarball's time
stamp, lists each artefact's sum and size, and for each Debian release that
builds artefacts, the files that the project builds there, the day of each
mirror's Release file, and a version of each tool that makes the bytes, the
compiler and musl of every cross target among them; and each tarball's
executable has the size that the README gives. Each problem is named.
SHA256SUMS, the record and the targets are read through the release
tool's owners of them."""
import os
import re
import sys
import tarfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
sys.path.insert(0, os.path.join(TOP, "scripts"))
sys.path.insert(0, os.path.join(TOP, ".ci", "shared"))
import hardening  # noqa: E402
from release_tool import host, project, record, sums  # noqa: E402

# The tools whose versions make the bytes, in every root that builds.
TOOLS = ["binutils", "cmake", "dpkg", "tar", "gzip", "libc6", "g++", "musl-dev"]
SIZES = re.compile(r"^([0-9]+) KB to ([0-9]+) KB \(thousands of bytes\) in every tarball,", re.M)


def expected_files(table, version, listed):
    """The files of a release of VERSION whose artefacts the hardening table
    lists as LISTED: those that the project builds, the source tarball, the
    record and SHA256SUMS."""
    built = {name for number in project.releases(table) for name in project.artefacts(table, version, number)}
    return sorted((built & set(listed)) | {project.source_name(version), record.name_of(version), sums.NAME})


def checksum_line(version, commit, epoch, checksum):
    """The line of a record that lists CHECKSUM (sum, size, name), as the record's writer writes it."""
    without = set(record.write(version, commit, epoch, [], []).splitlines())
    return next(line for line in record.write(version, commit, epoch, [checksum], []).splitlines()
                if line not in without)


def record_problems(table, version, text, commit, epoch, checksums):
    """What is wrong with the record TEXT of VERSION, given the COMMIT and
    the EPOCH that it must name and the CHECKSUMS (name: (sum, size)) of
    the artefacts."""
    architectures = [target.arch for target in project.targets(TOP)]
    head, environments = record.parse(text, version, list(project.DEBIAN.values()), architectures)
    problems = [f"the record has no line {field}: {value}" for field, value, named in (
        ("Git-Commit", commit, head.commit), (record.EPOCH, epoch, head.epoch)) if named != value]
    lines = text.splitlines()
    for name, (digest, size) in sorted(checksums.items()):
        if checksum_line(version, commit, epoch, (digest, size, name)) not in lines:
            problems.append(f"the record lists another checksum of {name}")
    by_release = {environment.release: environment for environment in environments}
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
        tools = TOOLS + [tool for target in project.cross(project.built_in(table, number), host.arch())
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
    path = os.path.join(dist, sums.NAME)
    version, listed = sums.read(path)
    names = [name for _, name in listed]
    problems = []
    if all(os.path.isfile(os.path.join(dist, name)) for name in names):
        with open(path, encoding="ascii") as stream:
            if stream.read() != sums.text_of(dist, names):
                problems.append("SHA256SUMS is not as sha256sum writes it of the files it lists: a sum, two spaces "
                                "and a file name a line, in the order of the names")
    table_names = hardening.artefacts(hardening.read(os.path.join(TOP, hardening.DOC)), version)
    expected = expected_files(table, version, table_names)
    if not set(table_names) & set(expected):
        problems.append("doc/hardening.md lists no artefact")
    present = sorted(os.listdir(dist))
    if present != expected:
        problems.append("dist/ holds other files than doc/hardening.md's artefacts and SHA256SUMS: "
                        + " ".join(present))
    if sorted(names) != sorted(set(expected) - {sums.NAME}):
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
    tarballs = {project.tarball_name(version, target) for target in table} & set(present)
    executables = {name: executable_size(os.path.join(dist, name)) for name in sorted(tarballs)}
    with open(os.path.join(TOP, "README.md"), encoding="utf-8") as stream:
        problems += size_problems(stream.read(), executables)
    for name, size in sorted(executables.items()):
        print(f"release: {name}: its executable is {size} bytes")
    return problems
