#!/usr/bin/python3
"""Checks of the built Debian package (.ci/package) and static tarball
(.ci/static-tarball) that read what the tools print:

  artefact_checks.py deb-target ARCH
  artefact_checks.py deb BUILD ARCH UNPACKED LICENCE FILE...
  artefact_checks.py tarball TARBALL SCRATCH FILE...

deb-target prints the build folder of the package for the Debian
architecture ARCH, then, where ARCH is not this machine's, the GNU triple and
the emulator's processor of its target ("-" and "-" where it is); it fails
where no target of this Debian release is ARCH.

deb checks the package that the build folder BUILD made for ARCH: lintian at
every level, that it depends on the C library alone, unpacked into UNPACKED,
that its usr/ holds every FILE and not the LICENCE, the hardening of its
executable (hardening-check, and .ci/shared/hardening.py), and that its manual page
has its options and its version.

tarball checks that TARBALL holds one folder named as it is, with every FILE
in it, and that its executable bin/program needs no program interpreter and
no shared library; measures its hardening (.ci/shared/hardening.py); and lays out
SCRATCH/root with the executable alone in it, as /program.

Each exits 1, saying why, at the first check that fails."""
import os
import re
import shutil
import subprocess
import sys
import tarfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "scripts"))
import hardening  # noqa: E402
from release_tool import host, project  # noqa: E402

# The Depends field of a package that needs the C library alone.
DEPENDS = re.compile(r"libc6 \(>= [0-9.]+\)")
# The properties that hardening-check need not find: stack protector and
# fortified calls are built in, but this code has nothing for them to act on
# (no arrays on the stack, no checked libc calls), and the C library's start
# files have no control-flow marks, so the executable has none
# (.ci/shared/hardening.py measures all of these as the README states them). The
# branch-protection one, where this hardening-check has it, is for AArch64
# and reads "not found" on any other processor.
UNNEEDED = ["--nostackprotector", "--nofortify", "--nocfprotection"]
WHERE_KNOWN = ["--nobranchprotection"]
# What readelf --program-headers --dynamic prints of a program interpreter
# or a shared library needed.
LINKED = re.compile(r"INTERP|\(NEEDED\)")
EXE = "bin/program"


def target_row(table, arch, host, release):
    """What deb-target prints for ARCH, of the targets TABLE on this
    machine's architecture HOST and Debian RELEASE (a number, or None)."""
    folder = project.package_workflow(arch, host).folder
    if arch == host:
        return f"{folder} - -"
    target = project.target_of(table, arch, release)
    if target is None:
        raise hardening.Failure(f"ci: {arch} is no target of this Debian release")
    return f"{folder} {target.gnu} {target.cpu}"


def depends_problem(depends):
    """What is wrong with the package's Depends field DEPENDS, or None."""
    return None if DEPENDS.fullmatch(depends) else f"ci: depends on {depends}"


def unneeded(help_text):
    """The options of hardening-check, whose --help prints HELP_TEXT, for
    what the executable need not have."""
    return UNNEEDED + [option for option in WHERE_KNOWN if option in help_text]


def manual_problem(text, version):
    """What the text of the manual page, as man prints it, lacks, or None."""
    if re.search(r"^OPTIONS", text, re.MULTILINE) and f"program {version}" in text:
        return None
    return "ci: the manual page lacks its options or its version"


def lacking(folder, files):
    """The first message of a FILE that is not in FOLDER, or None."""
    for name in files:
        if not os.path.isfile(os.path.join(folder, name)):
            return f"ci: {folder} lacks {name}"
    return None


def tops_problem(names, tarball, name):
    """What is wrong with the member NAMES of TARBALL, which must all be in
    one folder NAME, or None."""
    tops = {member.lstrip("./").split("/")[0] for member in names} - {""}
    return None if tops == {name} else f"ci: {tarball} holds more than {name}/"


def linked(dynamic):
    """The lines of readelf --program-headers --dynamic that name a program
    interpreter or a shared library."""
    return [line for line in dynamic.splitlines() if LINKED.search(line)]


def run(*args):
    """Runs ARGS, with its output shown; it must succeed."""
    if subprocess.run(args, check=False).returncode:
        raise hardening.Failure(f"ci: {' '.join(args)} failed")


def measured(artefact, exe, build):
    """Measures the hardening of EXE as .ci/shared/hardening.py does."""
    if hardening.main(["hardening.py", artefact, exe, build]):
        sys.exit(1)  # having said why


def check_deb(build, arch, unpacked, licence, files):
    cache = hardening.read(os.path.join(build, "CMakeCache.txt"))
    version = hardening.cache_entry(cache, "CMAKE_PROJECT_VERSION")
    deb = os.path.join(build, project.deb_name(version, arch))
    run("lintian", "--info", "--pedantic", "--fail-on", "error,warning,info,pedantic", deb)
    problem = depends_problem(hardening.tool("dpkg-deb", "--field", deb, "Depends").strip())
    run("dpkg-deb", "-x", deb, unpacked)
    usr = os.path.join(unpacked, "usr")
    problem = problem or lacking(usr, files)
    if not problem and os.path.lexists(os.path.join(usr, licence)):
        problem = "ci: the package carries a licence file beside its copyright"
    if problem:
        raise hardening.Failure(problem)
    exe = os.path.join(usr, EXE)
    # hardening-check --help exits 1.
    options = subprocess.run(["hardening-check", "--help"], stdout=subprocess.PIPE, text=True, check=False).stdout
    run("hardening-check", *unneeded(options), exe)
    measured(os.path.basename(deb), exe, build)
    page = hardening.tool("man", "-l", os.path.join(usr, "share/man/man1/program.1.gz"))
    problem = manual_problem(page, version)
    if problem:
        raise hardening.Failure(problem)


def check_tarball(tarball, scratch, files):
    name = os.path.basename(tarball)[:-len(".tar.gz")]
    with tarfile.open(tarball) as archive:
        problem = tops_problem(archive.getnames(), tarball, name)
    run("tar", "-xzf", tarball, "-C", scratch)
    problem = problem or lacking(os.path.join(scratch, name), files)
    if problem:
        raise hardening.Failure(problem)
    exe = os.path.join(scratch, name, EXE)
    found = linked(hardening.tool("readelf", "--program-headers", "--dynamic", exe))
    if found:
        print("\n".join(found))
        raise hardening.Failure(f"ci: {exe} needs an interpreter or a shared library")
    measured(name + ".tar.gz", exe, os.path.dirname(tarball))
    root = os.path.join(scratch, "root")
    os.mkdir(root)
    shutil.copy(exe, os.path.join(root, "program"))


def main(argv):
    try:
        if len(argv) == 3 and argv[1] == "deb-target":
            print(target_row(project.targets(), argv[2], host.arch(), host.release()))
        elif len(argv) >= 6 and argv[1] == "deb":
            check_deb(argv[2], argv[3], argv[4], argv[5], argv[6:])
        elif len(argv) >= 4 and argv[1] == "tarball":
            check_tarball(argv[2], argv[3], argv[4:])
        else:
            print(__doc__.split("\n\n")[1], file=sys.stderr)
            return 2
    except hardening.Failure as failure:
        print(failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
