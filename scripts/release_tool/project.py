"""The project as the release sees it: its version and time stamp, the
Debian releases it is built on, the targets table (cmake/targets.txt) as
named fields, and the names of the artefacts that each release builds."""
import calendar
import collections
import functools
import json
import os
import re
import time

from . import util

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TABLE = "cmake/targets.txt"
# The CMake presets, whose configure presets name each workflow's build folder.
PRESETS = "CMakePresets.json"
# The Debian releases that the project is built and tested on, by number.
DEBIAN = {12: "bookworm", 13: "trixie"}
# What every root that builds needs, whatever its targets.
BASE_PACKAGES = ["g++", "cmake", "ninja-build", "binutils", "libgtest-dev", "strace", "dpkg-dev", "file",
                 "musl-dev"]

Target = collections.namedtuple("Target", "arch triple gnu musl cpu control_flow release deb")
# How an artefact is built: the CMake workflow preset, the build folder it
# builds in, and the environment it needs ("" for none).
Workflow = collections.namedtuple("Workflow", "preset folder environment")


class Malformed(util.Refused):
    """A table of the project's own that cannot be read, with the reason:
    every command refuses it, with status 2."""


def parse_targets(text):
    """The rows of the targets table TEXT, in its order."""
    targets = []
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split()
        if len(fields) != len(Target._fields) or not fields[6].isdigit() or fields[7] not in ("deb", "-") \
                or int(fields[6]) not in DEBIAN:
            raise Malformed(f"{TABLE} line {number}: not a row of {len(Target._fields)} fields: {line}")
        targets.append(Target(*fields[:6], int(fields[6]), fields[7] == "deb"))
    if len({target.arch for target in targets}) != len(targets):
        raise Malformed(f"{TABLE} names an architecture twice")
    return targets


def targets(top=TOP):
    with open(os.path.join(top, TABLE), encoding="utf-8") as stream:
        return parse_targets(stream.read())


def codenames():
    """The code names of the Debian releases that the project is built and tested on, the first first."""
    return [DEBIAN[number] for number in sorted(DEBIAN)]


def releases(table):
    """The numbers of the Debian releases that build any artefact, the first first."""
    return sorted({target.release for target in table})


def built_in(table, release):
    """The targets whose artefacts the Debian RELEASE builds."""
    return [target for target in table if target.release == release]


def buildable(table, release):
    """The targets that the Debian RELEASE (a number, or None for any) has musl for."""
    return [target for target in table if target.release <= (release or 99)]


def target_of(table, arch, release):
    """The target of TABLE for the Debian architecture ARCH that the Debian RELEASE has musl for, or None."""
    return next((target for target in buildable(table, release) if target.arch == arch), None)


def cross(targets_, host):
    return [target for target in targets_ if target.arch != host]


def packages(targets_, host):
    """What a root needs to build TARGETS_ on HOST (an architecture)."""
    wanted = list(BASE_PACKAGES)
    for target in cross(targets_, host):
        wanted += [f"g++-{target.gnu}", f"musl-dev:{target.arch}", f"libgtest-dev:{target.arch}"]
        if target.deb:
            wanted.append(f"libc6:{target.arch}")
    if cross(targets_, host):
        wanted.append("qemu-user-static")
    return wanted


def architectures(targets_, host):
    return [target.arch for target in cross(targets_, host)]


@functools.cache
def configure_presets(top=TOP):
    """The configure presets of CMakePresets.json, by name."""
    with open(os.path.join(top, PRESETS), encoding="utf-8") as stream:
        return {preset["name"]: preset for preset in json.load(stream)["configurePresets"]}


def binary_dir(presets, name):
    """The binaryDir of the configure preset NAME of PRESETS, its own or the first that it inherits."""
    preset = presets[name]
    if "binaryDir" in preset:
        return preset["binaryDir"]
    inherits = preset.get("inherits", [])
    found = [binary_dir(presets, parent) for parent in ([inherits] if isinstance(inherits, str) else inherits)]
    return next(filter(None, found), None)


def workflow(kind, arch, host):
    """The workflow of KIND (static or package) for the Debian architecture
    ARCH on the architecture HOST: a cross build's presets take ARCH from
    the environment, and its folder from CMakePresets.json."""
    preset = kind if arch == host else f"{kind}-cross"
    environment = "" if arch == host else f"PROGRAM_ARCH={arch}"
    folder = binary_dir(configure_presets(), preset).replace("${sourceDir}/", "").replace(
        "${presetName}", preset).replace("$env{PROGRAM_ARCH}", arch)
    return Workflow(preset, folder, environment)


def static_workflow(target, host):
    return workflow("static", target.arch, host)


def package_workflow(arch, host):
    return workflow("package", arch, host)


def build_folder(target, host):
    return static_workflow(target, host).folder


def made_by(table, artefact):
    """The target whose workflow makes the file ARTEFACT (a tarball or a Debian package), or None."""
    return next((target for target in table
                 if f"-{target.triple}." in artefact or f"_{target.arch}.deb" in artefact), None)


def version(tree=TOP):
    with open(os.path.join(tree, "CMakeLists.txt"), encoding="utf-8") as stream:
        match = re.search(r"^project\(program VERSION ([^ )]+)", stream.read(), re.M)
    if not match:
        raise Malformed("CMakeLists.txt names no version of the project")
    return match.group(1)


def epoch(tree=TOP, environ=os.environ):
    """The time stamp of every artefact: SOURCE_DATE_EPOCH where set, or the
    date of the version's entry in CHANGELOG.md, as the build takes it."""
    if environ.get("SOURCE_DATE_EPOCH"):
        if not environ["SOURCE_DATE_EPOCH"].isdigit():
            raise Malformed("SOURCE_DATE_EPOCH is not a number of seconds")
        return int(environ["SOURCE_DATE_EPOCH"])
    with open(os.path.join(tree, "CHANGELOG.md"), encoding="utf-8") as stream:
        match = re.search(rf"\n## \[{re.escape(version(tree))}\] - ([0-9]+-[0-9]+-[0-9]+)\n", stream.read())
    if not match:
        raise Malformed(f"CHANGELOG.md has no dated entry for version {version(tree)}")
    return calendar.timegm(time.strptime(match.group(1), "%Y-%m-%d"))


def source_name(version_):
    return f"program-{version_}.tar.gz"


def record_name(version_):
    return f"program-{version_}.record"


def tarball_name(version_, target):
    return f"program-{version_}-{target.triple}.tar.gz"


def deb_name(version_, arch):
    return f"program_{version_}_{arch}.deb"


def artefacts(table, version_, release):
    """The files that the Debian RELEASE builds: each of its targets' tarball
    and Debian package, and, in the first release, the source tarball."""
    names = []
    for target in built_in(table, release):
        names.append(tarball_name(version_, target))
        if target.deb:
            names.append(deb_name(version_, target.arch))
    if release == releases(table)[0]:
        names.append(source_name(version_))
    return sorted(names)
