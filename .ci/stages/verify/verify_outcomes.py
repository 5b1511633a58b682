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
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
sys.path.insert(0, os.path.join(TOP, "scripts"))
from release_tool import outcomes, record, sums  # noqa: E402

UNREACHABLE = ["PROGRAM_MIRROR=http://127.0.0.1:1/debian", "PROGRAM_SECURITY_MIRROR=http://127.0.0.1:1/debian-security"]


def edit(path, old, new, count=1):
    """Replaces the regular expression OLD by NEW in the file PATH, COUNT times (0: all)."""
    with open(path, encoding="ascii") as stream:
        text = stream.read()
    changed, made = re.subn(old, new, text, count=count, flags=re.M)
    if not made:
        raise SystemExit(f"ci: no {old} in {path}")
    with open(path, "w", encoding="ascii") as stream:
        stream.write(changed)


def resum(folder, names):
    """SHA256SUMS in FOLDER lists each of NAMES with its sum as it is now."""
    path = os.path.join(folder, sums.NAME)
    for name in names:
        edit(path, rf"^[0-9a-f]{{64}}  {re.escape(name)}$", f"{sums.sha256_of(os.path.join(folder, name))}  {name}")


def first_listed(folder):
    with open(os.path.join(folder, sums.NAME), encoding="ascii") as stream:
        return stream.readline().split("  ", 1)[1].strip()


def changed_record(old, new, count=1):
    def change(folder, version):
        edit(os.path.join(folder, record.name_of(version)), old, new, count)
        resum(folder, [record.name_of(version)])
    return change


def base_packages(codename):
    """The names of the packages that a minimal root of CODENAME holds: the
    base root that the other stages share (.ci/shared/roots.sh)."""
    root = subprocess.run(["bash", "-c", 'source .ci/shared/roots.sh && base_root "$1"', "bash", codename], cwd=TOP,
                          check=True, stdout=subprocess.PIPE, text=True).stdout.strip()
    listed = subprocess.run(["dpkg-query", f"--admindir={root}/var/lib/dpkg", "-W", "-f", "${Package}\n"],
                            check=True, stdout=subprocess.PIPE, text=True).stdout
    return set(listed.split())


def minimal_record(folder, version, base_packages=base_packages):
    """Each build environment of the record in FOLDER lists only the packages
    of a minimal root of its release (BASE_PACKAGES of its code name), at
    their recorded versions: a root that is quickly made, and lacks every
    tool of the build. Returns the names that it lists, by release."""
    path = os.path.join(folder, record.name_of(version))
    with open(path, encoding="ascii") as stream:
        lines = stream.read().splitlines(keepends=True)
    listed, kept, release = {}, [], None
    for line in lines:
        named = re.match(r"Debian-Release: (\S+)$", line)
        if named:
            release = named.group(1)
            listed[release], base = set(), base_packages(release)
        package = re.match(r" (\S+) \S+$", line)
        if release and package:
            if package.group(1) not in base:
                continue
            listed[release].add(package.group(1))
        kept.append(line)
    with open(path, "w", encoding="ascii") as stream:
        stream.write("".join(kept))
    resum(folder, [record.name_of(version)])
    return listed


def another_version(folder, version):
    for name in (sums.NAME, record.name_of(version)):
        edit(os.path.join(folder, name), re.escape(version), "9.9.9", count=0)
    os.rename(os.path.join(folder, record.name_of(version)), os.path.join(folder, record.name_of("9.9.9")))
    resum(folder, [record.name_of("9.9.9")])


def altered(folder, _version):
    name = first_listed(folder)
    with open(os.path.join(folder, name), "ab") as stream:
        stream.write(b"\n")
    resum(folder, [name])


def replaced(folder, _version):
    with open(os.path.join(folder, first_listed(folder)), "ab") as stream:
        stream.write(b"\n")


def linked(folder, _version):
    os.rename(os.path.join(folder, sums.NAME), os.path.join(folder, "sums"))
    os.symlink("sums", os.path.join(folder, sums.NAME))


def unbuilt(folder, version):
    with open(os.path.join(folder, sums.NAME), "a", encoding="ascii") as stream:
        stream.write(f"{'0' * 64}  program-{version}-mips64-linux-musl.tar.gz\n")


def unlisted(folder, _version):
    path = os.path.join(folder, sums.NAME)
    with open(path, encoding="ascii") as stream:
        lines = stream.readlines()
    with open(path, "w", encoding="ascii") as stream:
        stream.writelines(lines[:-1])


# Each outcome of a folder of the user's: its name, the folder's change,
# whether it holds the whole release, the outcome of the check's table
# (release_tool/outcomes.py) that gives its status, the line (a regular
# expression, with VERSION for the version and FIRST for the first file
# that SHA256SUMS lists) and the options of the check.
OUTCOMES = [
    ("a refused folder", lambda folder, _: edit(os.path.join(folder, sums.NAME), "  ", "  ../"), False,
     outcomes.SUMS_NOT_PLAIN, r"not a plain file name: \.\./", []),
    ("another version", another_version, False, outcomes.OTHER_VERSION,
     r"the release is version 9\.9\.9; this tree is of version VERSION", []),
    ("a release built on another processor", changed_record("^Architecture: amd64$", "Architecture: arm64"), False,
     outcomes.OTHER_PROCESSOR, "^verify-release: the release was built on arm64, and this machine is amd64$", []),
    ("a version the mirrors lack", changed_record(r"^ cmake (.*)$", r" cmake \1+gone"), False,
     outcomes.MIRRORS_LACK, r"^  cmake .*\+gone \(Debian ", []),
    ("a version the mirrors lack, asked before building", changed_record(r"^ cmake (.*)$", r" cmake \1+gone"), False,
     outcomes.MIRRORS_LACK, r"^  cmake .*\+gone \(Debian ", ["--no-build"]),
    ("mirrors of another day", changed_record(r"^(Mirror-Dates:\n [^ ]+) [A-Z][a-z][a-z], .*$",
                                              r"\1 Mon, 01 Jan 2024 00:00:00 UTC"), False, outcomes.MATCHES_UNDATED,
     r"^program-VERSION\.record: matches, but for the dates of the mirrors' Release files$", []),
    ("an artefact that differs", altered, True, outcomes.FILE_DIFFERS, "^FIRST: differs$", []),
    ("an artefact replaced, its sum left alone", replaced, True, outcomes.AT_HAND_DIFFERS,
     "^FIRST: the file in the folder differs from the rebuilt one and from SHA256SUMS$", []),
    ("SHA256SUMS a link", linked, False, outcomes.NOT_REGULAR,
     "is refused: SHA256SUMS is a symbolic link, not a regular file of the folder$", []),
    ("an artefact missing from the rebuild", unbuilt, False, outcomes.NOT_REBUILT,
     r"^program-VERSION-mips64-linux-musl\.tar\.gz: missing from this rebuild$", []),
    ("an artefact missing from SHA256SUMS", unlisted, False, outcomes.NOT_LISTED,
     r": rebuilt, but missing from SHA256SUMS$", []),
]
# The outcomes of the tree that the check runs in: the user's unpacked
# source, changed, then a clone that a user trusts, each as in OUTCOMES.
TREES = {
    "a changed tree": (outcomes.NOT_SOURCE_NAMED, "^  changed: README.md$"),
    "the mirrors out of reach": (outcomes.APT_UNREAD, "^verify-release: apt could not read the mirrors of Debian "
                                 "bookworm"),
    "a trusted clone at the release's commit": (outcomes.MIRRORS_HAVE,
                                                "^verify-release: the mirrors have every recorded version$"),
    # A minimal root, which lacks the build's tools, is made, and the build in it fails.
    "a rebuild that fails": (outcomes.REBUILD_FAILED,
                             "^verify-release: the rebuild failed: the build in the Debian bookworm root failed"),
    "a checkout with changes": (outcomes.CHANGES, "^verify-release: this checkout has changes"),
    "another commit": (outcomes.OTHER_COMMIT, "^verify-release: the release was built from commit [0-9a-f]+, and "
                       "this checkout is at another"),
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


def judged(name, outcome, pattern, got, output):
    """Says how the outcome NAME ended, or stops where it is not the status
    of OUTCOME with a line of PATTERN."""
    status = outcome.status
    line = next((line for line in output.splitlines() if re.search(pattern, line)), None)
    if got != status or line is None:
        print(output)
        raise SystemExit(f"ci: {name}: status {got}, not {status} with a line {pattern}")
    print(f'verify: {name}: status {got}, "{line}"', flush=True)


def judged_tree(name, got, output):
    """judged() of the outcome NAME of TREES."""
    judged(name, *TREES[name], got, output)


def run_all(home, user):
    """Each outcome, as USER in HOME, then as root in a clone."""
    release = os.path.join(home, "release")
    version, _ = sums.read(os.path.join(release, sums.NAME))
    tree = os.path.join(home, f"program-{version}")
    check = os.path.join(tree, "scripts", "verify-release")

    with open(os.path.join(tree, "README.md"), "a") as stream:
        stream.write("\n")
    judged_tree("a changed tree", *run([check, release], tree, user))
    subprocess.run(["tar", "-xzf", os.path.join(release, f"program-{version}.tar.gz"), "-C", home,
                    f"program-{version}/README.md"], check=True)

    for name, change, whole, outcome, pattern, options in OUTCOMES:
        folder = tempfile.mkdtemp(dir=home, prefix="outcome.")
        for listed in os.listdir(release) if whole else (sums.NAME, record.name_of(version)):
            shutil.copy(os.path.join(release, listed), folder)
        change(folder, version)
        subprocess.run(["chown", "-R", f"{user}:", folder], check=True)
        pattern = pattern.replace("VERSION", re.escape(version)).replace("FIRST", re.escape(first_listed(release)))
        judged(name, outcome, pattern, *run([check, *options, folder], tree, user))

    # A clone that a user trusts, at the record's commit, as root: the mirrors
    # first out of reach, which stops it in apt's own words having made
    # nothing, then back; then with a change, and at another commit.
    with tempfile.TemporaryDirectory() as work:
        clone, roots = os.path.join(work, "checkout"), os.path.join(work, "roots")
        os.mkdir(roots)
        with open(os.path.join(release, record.name_of(version)), encoding="ascii") as stream:
            commit = re.search(r"^Git-Commit: ([0-9a-f]{40,64})$", stream.read(), re.M).group(1)
        subprocess.run(["git", "clone", "-q", TOP, clone], check=True)
        subprocess.run(["git", "-C", clone, "checkout", "-q", commit], check=True)
        check = os.path.join(clone, "scripts", "verify-release")
        got, output = run([check, "--no-build", release], clone,
                          environment=[f"PROGRAM_ROOTS={roots}", *UNREACHABLE])
        judged_tree("the mirrors out of reach", got, output)
        if "127.0.0.1" not in output or os.listdir(roots):
            print(output)
            raise SystemExit("ci: the check with the mirrors out of reach gave no apt's words, or left files")
        judged_tree("a trusted clone at the release's commit",
                    *run([check, "--no-build", release], clone, environment=[f"PROGRAM_ROOTS={roots}"]))
        # As root, a rebuild in minimal roots, which lack every tool of the
        # build: they are made, sharing the downloads that the user's check
        # kept, one of them cut short as a run killed while it kept them
        # leaves it, and the build in them fails at once. The download is
        # fetched whole again, and kept so.
        failing = tempfile.mkdtemp(dir=work, prefix="outcome.")
        for listed in (sums.NAME, record.name_of(version)):
            shutil.copy(os.path.join(release, listed), failing)
        names = minimal_record(failing, version)["bookworm"]
        shutil.copytree(os.path.join(tree, "build", "roots", "cache"), os.path.join(roots, "cache"))
        cut = min((path for path in glob.glob(os.path.join(roots, "cache", "bookworm", "*.deb"))
                   if os.path.basename(path).split("_")[0] in names), default=None)
        if cut is None:
            raise SystemExit("ci: the user's check kept no downloads of a minimal Debian bookworm root")
        size = os.path.getsize(cut)
        os.truncate(cut, size // 2)
        judged_tree("a rebuild that fails", *run([check, failing], clone, environment=[f"PROGRAM_ROOTS={roots}"]))
        if os.path.getsize(cut) != size:
            raise SystemExit(f"ci: the download {os.path.basename(cut)}, cut short, was not fetched whole again")
        print(f"verify: a download cut short in the kept downloads ({os.path.basename(cut)}): fetched whole again")
        with open(os.path.join(clone, "README.md"), "a") as stream:
            stream.write("\n")
        judged_tree("a checkout with changes", *run([check, release], clone))
        subprocess.run(["git", "-C", clone, "checkout", "-q", "README.md"], check=True)
        subprocess.run(["git", "-C", clone, "-c", "user.name=ci", "-c", "user.email=ci@ci.invalid", "commit", "-q",
                        "--allow-empty", "-m", "scratch"], check=True)
        judged_tree("another commit", *run([check, release], clone))
