"""Makes each outcome of scripts/verify-release that doc/checking.md names,
but the match, happen once, with its status and its line: run_all(), as
the ordinary user in the folder where the stage put the release in release/
and its source unpacked and checked beside it, from the rebuild that check
left; then, as root, in a clone of this repository that a user trusts, at
the release's commit (where a rebuild in minimal roots fails),
with changes, and at another commit. Each folder is
a copy of the release's SHA256SUMS and record (or of the whole release),
changed as the outcome needs, its SHA256SUMS written again where the
outcome changes a file that it lists."""
import collections
import glob
import os
import re
import shutil
import string
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
sys.path.insert(0, os.path.join(TOP, "scripts"))
sys.path.insert(0, os.path.join(TOP, ".ci", "shared"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import forged  # noqa: E402
import sourced  # noqa: E402
from release_tool import host, outcomes, project, record, sums  # noqa: E402

UNREACHABLE = ["PROGRAM_MIRROR=http://127.0.0.1:1/debian", "PROGRAM_SECURITY_MIRROR=http://127.0.0.1:1/debian-security"]


# The release, as the owners of its formats read it: its folder, version,
# SHA256SUMS's (sum, name) lines, the record's commit and time stamp, its
# build environments, and the (sum, size, name) of each artefact.
Release = collections.namedtuple("Release", "folder version listed commit epoch environments checksums")


def read_release(folder):
    """The Release in FOLDER, whose record, written again from what is read of it, must be itself."""
    version, listed = sums.read(os.path.join(folder, sums.NAME))
    with open(os.path.join(folder, record.name_of(version)), encoding="ascii") as stream:
        text = stream.read()
    targets = project.targets()
    head, environments = record.parse(text, version, list(project.DEBIAN.values()), [t.arch for t in targets])
    artefacts = sorted(name for environment in environments for name in environment.files)
    checksums = [(sums.sha256_of(os.path.join(folder, name)), os.path.getsize(os.path.join(folder, name)), name)
                 for name in artefacts]
    release = Release(folder, version, listed, head.commit, head.epoch, environments, checksums)
    if record.write(version, head.commit, head.epoch, checksums, environments) != text:
        raise SystemExit(f"ci: {record.name_of(version)}, written again from what is read of it, is not itself")
    return release


def resummed(folder, listed, names):
    """LISTED with the sum of each of NAMES as the file in FOLDER is now."""
    return [(sums.sha256_of(os.path.join(folder, name)) if name in names else digest, name)
            for digest, name in listed]


def write_record(folder, release, environments, version=None):
    """FOLDER's record that of RELEASE with ENVIRONMENTS (and VERSION, where
    given, in each name of an artefact), listed in its SHA256SUMS with its
    sum; the record of the release's own version goes where another is
    written."""
    version = version or release.version
    renamed = [(digest, name.replace(release.version, version)) for digest, name in release.listed]
    checksums = [(digest, size, name.replace(release.version, version)) for digest, size, name in release.checksums]
    environments = [environment._replace(files=[name.replace(release.version, version) for name in environment.files])
                    for environment in environments]
    if version != release.version:
        os.remove(os.path.join(folder, record.name_of(release.version)))
    with open(os.path.join(folder, record.name_of(version)), "w", encoding="ascii") as stream:
        stream.write(record.write(version, release.commit, release.epoch, checksums, environments))
    forged.write_sums(folder, resummed(folder, renamed, [record.name_of(version)]))


def first_changed(release, change):
    """The environments of RELEASE, the first that CHANGE(environment) changes changed so."""
    environments = list(release.environments)
    for index, environment in enumerate(environments):
        changed = change(environment)
        if changed != environment:
            environments[index] = changed
            return environments
    raise SystemExit(f"ci: no build environment of {record.name_of(release.version)} to change")


def changed_record(change):
    def changed(folder, release):
        write_record(folder, release, first_changed(release, change))
    return changed


def other_processor(environment):
    return environment._replace(arch="arm64") if environment.arch == "amd64" else environment


def gone_cmake(environment):
    """ENVIRONMENT with the version of cmake that its root had, where it had
    one, replaced by one that the mirrors have never had."""
    return environment._replace(pins=[(name, f"{pinned}+gone" if name == "cmake" else pinned)
                                      for name, pinned in environment.pins])


def other_day(environment):
    """ENVIRONMENT with the date of its first mirror's Release file another day's."""
    first, *rest = environment.dates
    return environment._replace(dates=[first.split(" ", 1)[0] + " Mon, 01 Jan 2024 00:00:00 UTC", *rest])


def base_packages(codename):
    """The names of the packages that a minimal root of CODENAME holds: the
    base root that the other stages share (.ci/shared/roots.sh)."""
    root = sourced.base_root(codename)
    listed = subprocess.run(["dpkg-query", f"--admindir={root}/var/lib/dpkg", "-W", "-f", "${Package}\n"],
                            check=True, stdout=subprocess.PIPE, text=True).stdout
    return set(listed.split())


def minimal_record(folder, release, base_packages=base_packages):
    """Each build environment of the record in FOLDER lists only the packages
    of a minimal root of its release (BASE_PACKAGES of its code name), at
    their recorded versions: a root that is quickly made, and lacks every
    tool of the build. Returns the names that it lists, by release."""
    environments = []
    for environment in release.environments:
        base = base_packages(environment.release)
        environments.append(environment._replace(pins=[pin for pin in environment.pins if pin[0] in base]))
    write_record(folder, release, environments)
    return {environment.release: {name for name, _ in environment.pins} for environment in environments}


def another_version(folder, release):
    write_record(folder, release, release.environments, "9.9.9")


def refused(folder, release):
    """The first line of SHA256SUMS names a file of the folder's parent."""
    (digest, name), *rest = release.listed
    forged.write_sums(folder, [(digest, f"../{name}"), *rest])


def first_listed(release):
    return release.listed[0][1]


def altered(folder, release):
    name = first_listed(release)
    with open(os.path.join(folder, name), "ab") as stream:
        stream.write(b"\n")
    forged.write_sums(folder, resummed(folder, release.listed, [name]))


def replaced(folder, release):
    with open(os.path.join(folder, first_listed(release)), "ab") as stream:
        stream.write(b"\n")


def linked(folder, _release):
    os.rename(os.path.join(folder, sums.NAME), os.path.join(folder, "sums"))
    os.symlink("sums", os.path.join(folder, sums.NAME))


# The name of an artefact of VERSION that no rebuild makes.
UNBUILT = "program-{version}-mips64-linux-musl.tar.gz"


def unbuilt(folder, release):
    forged.write_sums(folder, [*release.listed, ("0" * 64, UNBUILT.format(version=release.version))])


def unlisted(folder, release):
    forged.write_sums(folder, release.listed[:-1])


def said(entry, **fields):
    """The first line of what ENTRY says, with FIELDS where given, as an
    entry of the check's table whose made() takes any value of the rest."""
    text = ""
    for literal, field, _, _ in string.Formatter().parse(entry.text.split("\n")[0]):
        text += literal.replace("{", "{{").replace("}", "}}")
        if field is not None:
            text += fields[field].replace("{", "{{").replace("}", "}}") if field in fields else f"{{{field}}}"
    return outcomes.Said(text, entry.status, entry.doc)


def line_said(entry, output):
    """The first line of OUTPUT that says ENTRY (a said()), whatever says it
    first (the check's name, or the refusal of the folder), or None."""
    for line in output.splitlines():
        if any(entry.made(line[start:]) for start in [0] + [match.end() for match in re.finditer(": ", line)]):
            return line
    return None


def no_fields(_release):
    return {}


# Each outcome of a folder of the user's: its name, the folder's change,
# whether it holds the whole release, the outcome of the check's table
# (release_tool/outcomes.py) that gives its status and says its line,
# with the fields of that line that the outcome knows (a function of the
# release), and the options of the check.
OUTCOMES = [
    ("a refused folder", refused, False, outcomes.SUMS_NOT_PLAIN,
     lambda release: dict(number="1", name=f"../{first_listed(release)}"), []),
    ("another version", another_version, False, outcomes.OTHER_VERSION,
     lambda release: dict(release="9.9.9", tree=release.version), []),
    ("a release built on another processor", changed_record(other_processor), False, outcomes.OTHER_PROCESSOR,
     lambda release: dict(arch="arm64", host=host.arch()), []),
    ("a version the mirrors lack", changed_record(gone_cmake), False, outcomes.MIRRORS_LACK, no_fields, []),
    ("a version the mirrors lack, asked before building", changed_record(gone_cmake), False, outcomes.MIRRORS_LACK,
     no_fields, ["--no-build"]),
    ("mirrors of another day", changed_record(other_day), False, outcomes.MATCHES_UNDATED,
     lambda release: dict(name=record.name_of(release.version)), []),
    ("an artefact that differs", altered, True, outcomes.FILE_DIFFERS,
     lambda release: dict(name=first_listed(release)), []),
    ("an artefact replaced, its sum left alone", replaced, True, outcomes.AT_HAND_DIFFERS,
     lambda release: dict(name=first_listed(release)), []),
    ("SHA256SUMS a link", linked, False, outcomes.NOT_REGULAR,
     lambda release: dict(name=sums.NAME, kind="a symbolic link"), []),
    ("an artefact missing from the rebuild", unbuilt, False, outcomes.NOT_REBUILT,
     lambda release: dict(name=UNBUILT.format(version=release.version)), []),
    ("an artefact missing from SHA256SUMS", unlisted, False, outcomes.NOT_LISTED,
     lambda release: dict(name=release.listed[-1][1]), []),
]
# The outcomes of the tree that the check runs in: the user's unpacked
# source, changed, or with a file or folder that the user may not use,
# then a clone that a user trusts, each as in OUTCOMES, with a function of
# the release that gives the fields.
TREES = {
    "a changed tree": (outcomes.NOT_SOURCE_NAMED, lambda release: dict(name=project.source_name(release.version))),
    "the mirrors out of reach": (outcomes.APT_UNREAD, lambda release: dict(codename="bookworm")),
    "a folder that this user may not read": (outcomes.FOLDER_UNREAD, lambda release: dict(why="Permission denied")),
    "a tree whose build/verify/ this user may not write": (outcomes.UNWRITABLE,
                                                           lambda release: dict(why="Permission denied")),
    "a tree with a file that this user may not read": (outcomes.TREE_UNREAD,
                                                       lambda release: dict(why="CMakeLists.txt: Permission denied")),
    "a trusted clone at the release's commit": (outcomes.MIRRORS_HAVE, no_fields),
    # A minimal root, which lacks the build's tools, is made, and the build in it fails.
    "a rebuild that fails": (outcomes.REBUILD_FAILED, no_fields),
    "a checkout with changes": (outcomes.CHANGES, no_fields),
    "another commit": (outcomes.OTHER_COMMIT, lambda release: dict(commit=release.commit)),
}
# The lines, of what the check names below its outcome's line, that an
# outcome must also have: each as a regular expression.
ALSO = {
    "a version the mirrors lack": r"^  cmake .*\+gone \(Debian ",
    "a version the mirrors lack, asked before building": r"^  cmake .*\+gone \(Debian ",
    "a changed tree": r"^  changed: README\.md$",
    "a rebuild that fails": r"^verify-release: the rebuild failed: the build in the Debian bookworm root failed",
}


def run(command, cwd, user=None, environment=()):
    """The status and output of COMMAND run in CWD, as USER where given."""
    if user:
        command = ["runuser", "-u", user, "--", "/usr/bin/env", "-i", f"HOME=/home/{user}",
                   "PATH=/usr/local/bin:/usr/bin:/bin", *environment, *command]
    elif environment:
        command = ["env", *environment, *command]
    done = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    return done.returncode, done.stdout


def judged(name, outcome, fields, got, output):
    """Says how the outcome NAME ended, or stops where it is not the status
    of OUTCOME with its line, with FIELDS, and those of ALSO."""
    expected = said(outcome, **fields)
    line = line_said(expected, output)
    also = ALSO.get(name)
    if got != outcome.status or line is None or also and not re.search(also, output, re.M):
        print(output)
        raise SystemExit(f"ci: {name}: status {got}, not {outcome.status} with a line {expected.text!r}"
                         + (f" and one of {also}" if also else ""))
    print(f'verify: {name}: status {got}, "{line}"', flush=True)


def judged_tree(name, release, got, output):
    """judged() of the outcome NAME of TREES."""
    outcome, fields = TREES[name]
    judged(name, outcome, fields(release), got, output)


def copied(release, whole, into):
    """A new folder in INTO, a copy of RELEASE's SHA256SUMS and record (WHOLE: of every file)."""
    folder = tempfile.mkdtemp(dir=into, prefix="outcome.")
    for listed in os.listdir(release.folder) if whole else (sums.NAME, record.name_of(release.version)):
        shutil.copy(os.path.join(release.folder, listed), folder)
    return folder


def in_users_tree(home, user, release):
    """The outcomes of the user's unpacked source, changed, and of each
    folder of OUTCOMES, checked there as USER."""
    tree = os.path.join(home, f"program-{release.version}")
    check = os.path.join(tree, "scripts", "verify-release")
    with open(os.path.join(tree, "README.md"), "a") as stream:
        stream.write("\n")
    judged_tree("a changed tree", release, *run([check, release.folder], tree, user))
    subprocess.run(["tar", "-xzf", os.path.join(release.folder, project.source_name(release.version)), "-C", home,
                    f"program-{release.version}/README.md"], check=True)
    for path, mode, name in ((release.folder, 0, "a folder that this user may not read"),
                             (os.path.join(tree, "build", "verify"), 0o555, "a tree whose build/verify/ this user "
                              "may not write"),
                             (os.path.join(tree, "CMakeLists.txt"), 0, "a tree with a file that this user may not "
                              "read")):
        kept = os.stat(path).st_mode
        os.chmod(path, mode)
        try:
            judged_tree(name, release, *run([check, "--no-build", release.folder], tree, user))
        finally:
            os.chmod(path, kept)
    for name, change, whole, outcome, fields, options in OUTCOMES:
        folder = copied(release, whole, home)
        change(folder, release)
        sourced.handed(folder)
        judged(name, outcome, fields(release), *run([check, *options, folder], tree, user))


def in_clone(home, release):
    """A clone that a user trusts, at the record's commit, as root: the mirrors
    first out of reach, which stops it in apt's own words having made
    nothing, then back; then a rebuild that fails, with a change, and at
    another commit."""
    tree = os.path.join(home, f"program-{release.version}")
    with tempfile.TemporaryDirectory() as work:
        clone, roots = os.path.join(work, "checkout"), os.path.join(work, "roots")
        os.mkdir(roots)
        subprocess.run(["git", "clone", "-q", TOP, clone], check=True)
        subprocess.run(["git", "-C", clone, "checkout", "-q", release.commit], check=True)
        check = os.path.join(clone, "scripts", "verify-release")
        got, output = run([check, "--no-build", release.folder], clone,
                          environment=[f"PROGRAM_ROOTS={roots}", *UNREACHABLE])
        judged_tree("the mirrors out of reach", release, got, output)
        if "127.0.0.1" not in output or os.listdir(roots):
            print(output)
            raise SystemExit("ci: the check with the mirrors out of reach gave no apt's words, or left files")
        judged_tree("a trusted clone at the release's commit", release,
                    *run([check, "--no-build", release.folder], clone, environment=[f"PROGRAM_ROOTS={roots}"]))
        failing_rebuild(release, tree, work, clone, roots)
        with open(os.path.join(clone, "README.md"), "a") as stream:
            stream.write("\n")
        judged_tree("a checkout with changes", release, *run([check, release.folder], clone))
        subprocess.run(["git", "-C", clone, "checkout", "-q", "README.md"], check=True)
        subprocess.run(["git", "-C", clone, "-c", "user.name=ci", "-c", "user.email=ci@ci.invalid", "commit", "-q",
                        "--allow-empty", "-m", "scratch"], check=True)
        judged_tree("another commit", release, *run([check, release.folder], clone))


def failing_rebuild(release, tree, work, clone, roots):
    """As root, a rebuild in minimal roots, which lack every tool of the
    build: they are made, sharing the downloads that the user's check in
    TREE kept, one of them cut short as a run killed while it kept them
    leaves it, and the build in them fails at once, checked in CLONE. The
    download is fetched whole again, and kept so."""
    failing = copied(release, False, work)
    names = minimal_record(failing, release)["bookworm"]
    shutil.copytree(os.path.join(tree, "build", "roots", "cache"), os.path.join(roots, "cache"))
    cut = min((path for path in glob.glob(os.path.join(roots, "cache", "bookworm", "*.deb"))
               if os.path.basename(path).split("_")[0] in names), default=None)
    if cut is None:
        raise SystemExit("ci: the user's check kept no downloads of a minimal Debian bookworm root")
    size = os.path.getsize(cut)
    os.truncate(cut, size // 2)
    judged_tree("a rebuild that fails", release,
                *run([os.path.join(clone, "scripts", "verify-release"), failing], clone,
                     environment=[f"PROGRAM_ROOTS={roots}"]))
    if os.path.getsize(cut) != size:
        raise SystemExit(f"ci: the download {os.path.basename(cut)}, cut short, was not fetched whole again")
    print(f"verify: a download cut short in the kept downloads ({os.path.basename(cut)}): fetched whole again")


def run_all(home, user):
    """Each outcome, as USER in HOME, where the release is in release/, then as root in a clone."""
    release = read_release(os.path.join(home, "release"))
    in_users_tree(home, user, release)
    in_clone(home, release)
