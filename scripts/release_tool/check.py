"""The check of a release from its own files (scripts/verify-release):
what it judges is taken from the release folder once, into a folder of the
check's own (TAKEN), and read only there; every file of the release folder
is opened as a regular file of that folder itself, never through a link.
It shows that the tree it runs in is the release's source, asks apt which
recorded versions the mirrors lack, rebuilds every artefact in roots of
exactly the recorded packages (build.py) and compares the rebuild with the
release."""
import collections
import concurrent.futures
import hashlib
import os
import shutil
import signal
import stat
import subprocess
import sys
import tarfile

from . import build, project, roots, util
from . import outcomes
from . import record as records
from . import sums as sumfile
from .sums import sha256, sha256_of
from .util import Refused, shown

# The largest SHA256SUMS, signature or record that the check takes.
LIMIT = 1 << 20
KINDS = ((stat.S_ISLNK, "a symbolic link"), (stat.S_ISDIR, "a folder"), (stat.S_ISFIFO, "a FIFO"),
         (stat.S_ISCHR, "a device"), (stat.S_ISBLK, "a device"), (stat.S_ISSOCK, "a socket"))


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
        raise outcomes.NOT_REGULAR.stop(name=shown(name), kind=kind)
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as error:
        raise outcomes.UNOPENED.stop(name=shown(name), why=error.strerror)
    after = os.fstat(descriptor)
    if not stat.S_ISREG(after.st_mode) or (after.st_dev, after.st_ino) != (before.st_dev, before.st_ino):
        os.close(descriptor)
        raise outcomes.REPLACED.stop(name=shown(name))
    return os.fdopen(descriptor, "rb")


def take(folder, taken, name, missing=None):
    """Copies FOLDER's file NAME into TAKEN, refusing it past LIMIT; where it
    is missing, refuses with MISSING (a refusal), or returns False without one."""
    stream = open_regular(folder, name)
    if stream is None:
        if missing:
            raise missing
        return False
    with stream:
        data = stream.read(LIMIT + 1)
    if len(data) > LIMIT:
        raise outcomes.TOO_LARGE.stop(name=name, limit=LIMIT)
    with open(os.path.join(taken, name), "xb") as copy:
        copy.write(data)
    return True


def take_signed(folder, taken):
    """Takes the files whose signature is checked: SHA256SUMS and its signature."""
    take(folder, taken, sumfile.NAME, outcomes.NO_SUMS.stop())
    take(folder, taken, "SHA256SUMS.sig")


Release = collections.namedtuple("Release", "version record sums commit epoch environments")


def read_release(folder, taken, releases, architectures):
    """The release in FOLDER, whose SHA256SUMS is taken into TAKEN: its
    record taken there too, checked and read, and each artefact at hand
    opened as a regular file of FOLDER; or Refused."""
    version, sums = sumfile.read(os.path.join(taken, sumfile.NAME))
    name = records.name_of(version)
    take(folder, taken, name, outcomes.NO_RECORD.stop(record=name))
    path = os.path.join(taken, name)
    if sha256_of(path) != dict((listed, digest) for digest, listed in sums)[name]:
        raise outcomes.OTHER_RECORD.stop(record=name)
    head, environments = records.parse(sumfile.ascii_text(path, name), version, releases, architectures)
    for _, listed in sums:
        stream = open_regular(folder, listed)
        if stream is not None:
            stream.close()
    return Release(version, name, sums, head.commit, head.epoch, environments)


def undated(path):
    with open(path, encoding="ascii", errors="replace") as stream:
        return records.undated(stream.read())


def told(outcome, **fields):
    """The line of OUTCOME with FIELDS, and whether it matches."""
    return outcome(**fields), outcome.status == util.OK


def outcome(folder, taken, rebuilt, record, digest, name):
    """The outcome line of NAME, listed in SHA256SUMS with DIGEST, and whether it matches."""
    path = os.path.join(rebuilt, name)
    if not os.path.isfile(path):
        return told(outcomes.NOT_REBUILT, name=name)
    made = sha256_of(path)
    if made != digest:
        if name == record and undated(os.path.join(taken, name)) == undated(path):
            return told(outcomes.MATCHES_UNDATED, name=name)
        return told(outcomes.FILE_DIFFERS, name=name)
    if name == record:
        return told(outcomes.MATCHES, name=name)
    try:
        stream = open_regular(folder, name)
    except Refused as refusal:
        return told(outcomes.AT_HAND_REFUSED, name=name, refusal=refusal)
    if stream is None:
        return told(outcomes.NOT_AT_HAND, name=name)
    with stream:
        at_hand = sha256(stream)
    if at_hand != made:
        return told(outcomes.AT_HAND_DIFFERS, name=name)
    return told(outcomes.MATCHES, name=name)


def compare(folder, taken, rebuilt):
    """The outcome lines of a rebuild in REBUILT of the release in FOLDER,
    whose SHA256SUMS and record are taken into TAKEN, and whether all match."""
    version, sums = sumfile.read(os.path.join(taken, sumfile.NAME))
    record = records.name_of(version)
    lines, matched = [], True
    for digest, name in sums:
        line, matches = outcome(folder, taken, rebuilt, record, digest, name)
        lines.append(line)
        matched = matched and matches
    listed = {name for _, name in sums}
    for name in sorted(os.listdir(rebuilt)):
        if name not in listed:
            lines.append(outcomes.NOT_LISTED(name=name))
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
                raise outcomes.TARBALL_ENTRY.stop(tarball=source, entry=shown(member.name), top=top)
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
    version, sums = sumfile.read(os.path.join(taken, sumfile.NAME))
    source = project.source_name(version)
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


# The check itself: scripts/verify-release [--no-build] [--keyring KEYRING
# [--repository REPOSITORY]] DIR.
TOOL = "verify-release"


def options(args):
    """The options and the folder of the command line ARGS."""
    chosen = {"build": True, "keyring": None, "repository": None}
    while args and args[0].startswith("--"):
        if args[0] == "--no-build":
            chosen["build"], args = False, args[1:]
        elif args[0] in ("--keyring", "--repository") and len(args) > 1:
            chosen[args[0][2:]], args = os.path.abspath(args[1]), args[2:]
        else:
            break
    # An option's word left over (one it does not know, or one without its
    # value) is no folder: a folder of such a name is given as ./--name.
    if len(args) != 1 or args[0].startswith("--") or chosen["repository"] and not chosen["keyring"]:
        raise outcomes.USAGE.stop()
    return chosen, os.path.abspath(args[0])


def lacking(codename, pins, folder, run=None):
    """The lines that name each package of PINS whose version the mirrors of
    the Debian release CODENAME lack, asked of apt in a scratch
    configuration of its own in FOLDER."""
    architectures = [project.host_arch()] + sorted({name.split(":")[1] for name, _ in pins if ":" in name})
    apt = roots.scratch_apt(folder, roots.mirrors(codename), architectures)
    updated = subprocess.run(["apt-get", *apt, "--error-on=any", "update"], capture_output=True, text=True)
    said = updated.stdout + updated.stderr
    if updated.returncode != 0 or unread(said):
        raise Refused(outcomes.APT_UNREAD(codename=codename, said=said).rstrip())
    asked = subprocess.run(["apt-cache", *apt, "madison", *sorted({name for name, _ in pins})],
                           capture_output=True, text=True)
    return missing_versions(asked.stdout, pins, codename)


def unread(said):
    """Whether apt-get update's output SAID tells of an index that it could not read."""
    return any(line.startswith(("E:", "W:", "Err:")) for line in said.splitlines())


def missing_versions(madison, pins, codename):
    """The lines for each of PINS that apt-cache madison's output MADISON does not offer."""
    offered = set()
    for line in madison.splitlines():
        fields = [field.strip() for field in line.split("|")]
        if len(fields) >= 2:
            offered.add((fields[0], fields[1]))
    return [f"  {name} {pinned} (Debian {codename})" for name, pinned in pins if (name, pinned) not in offered]


def source_is_tree(work, release, folder, taken):
    """Stops unless the tree that the check runs in is the release's source:
    a checkout of the record's commit with no changes, or an unpacked tree
    that packs into the release's source tarball. Returns that tarball."""
    top = project.TOP
    here = project.version(top)
    if release.version != here:
        raise outcomes.OTHER_VERSION.stop(release=release.version, tree=here)
    if os.path.exists(os.path.join(top, ".git")):
        status = subprocess.run(["git", "-C", top, "status", "--porcelain"], capture_output=True, text=True)
        if status.returncode != 0:
            raise outcomes.NO_CHECKOUT.stop(why=status.stderr.strip())
        if status.stdout:
            raise outcomes.CHANGES.stop(changes=status.stdout.rstrip())
        head = subprocess.run(["git", "-C", top, "rev-parse", "HEAD"], capture_output=True, text=True).stdout.strip()
        if head != release.commit:
            raise outcomes.OTHER_COMMIT.stop(commit=release.commit)
    source = os.path.join(work, "source")
    os.makedirs(source)
    util.run([os.path.join(top, "scripts", "source-tarball"), release.version, source], TOOL,
             "packing this tree as the release packs its source",
             env=dict(os.environ, SOURCE_DATE_EPOCH=str(release.epoch)))
    name = project.source_name(release.version)
    tarball = os.path.join(source, name)
    listed = dict((listed_name, digest) for digest, listed_name in release.sums).get(name)
    if not os.path.exists(os.path.join(top, ".git")) and sha256_of(tarball) != listed:
        changes = tree_changes(folder, taken, top)
        if changes is None:
            raise outcomes.NOT_SOURCE.stop(name=name)
        print("\n".join(changes), file=sys.stderr)
        raise outcomes.NOT_SOURCE_NAMED.stop(name=name)
    util.say(TOOL, f"this tree is the source of {release.version}, commit {release.commit}")
    return tarball


def rebuild_key(tarball, taken, release, environ=os.environ):
    """What a rebuild is of: this source and record (but for the mirrors'
    dates), from these mirrors."""
    key = hashlib.sha256()
    key.update(sha256_of(tarball).encode())
    key.update("\n".join(undated(os.path.join(taken, release.record))).encode())
    key.update(f"{environ.get('PROGRAM_MIRROR', '')} {environ.get('PROGRAM_SECURITY_MIRROR', '')}".encode())
    return key.hexdigest()


# The signals that stop the check, each as it came.
RECEIVED = []


def stopped(number, _frame):
    RECEIVED.append(number)
    raise KeyboardInterrupt


def mirrors_have(work, release):
    """Whether the mirrors have every recorded version; names each that they
    lack."""
    problem = roots.unshare_works()
    if problem:
        raise Refused(problem)
    host = project.host_arch()
    for environment in release.environments:
        if environment.arch != host:
            raise outcomes.OTHER_PROCESSOR.stop(arch=environment.arch, host=host)
        util.say(TOOL, f"the recorded packages of Debian {environment.release}, from "
                 f"{roots.addresses(roots.mirrors(environment.release))}")
    # Every release's mirrors asked at once: most of it is waiting on them.
    with concurrent.futures.ThreadPoolExecutor() as pool:
        asked = [pool.submit(lacking, environment.release, environment.pins,
                             os.path.join(work, "apt", environment.release)) for environment in release.environments]
        while concurrent.futures.wait(asked, timeout=0.2)[1]:
            pass
        missing = [line for future in asked for line in future.result()]
    if missing:
        util.say(TOOL, outcomes.MIRRORS_LACK())
        print("\n".join(missing))
        util.say(TOOL, "to rebuild with them, set PROGRAM_MIRROR and PROGRAM_SECURITY_MIRROR to snapshots of the "
                 "Debian archive and of its security archive that hold them (Debian keeps such snapshots by date; the "
                 "record's Mirror-Dates give the day of each)")
    return not missing


def main(_name, args):
    chosen, folder = options(args)
    for name in ("SIGINT", "SIGTERM", "SIGHUP"):
        signal.signal(getattr(signal, name), stopped)
    util.say(TOOL, "it rebuilds in fresh Debian roots that it makes as this user (with subordinate ids, or as "
             "root), installs nothing on this machine and writes only to build/verify/ and build/roots/")
    work = os.path.join(project.TOP, "build", "verify")
    os.makedirs(work, exist_ok=True)
    with util.locked(work + ".lock", TOOL, "another check is running in this tree; waiting for it to end"):
        try:
            try:
                return checked(chosen, folder, work)
            except util.Stop:
                # The signal stops the roots' builds too, which may end
                # before the signal reaches this thread: it is the stop.
                if RECEIVED:
                    raise KeyboardInterrupt
                raise
        except KeyboardInterrupt:
            util.say(TOOL, "stopped by a signal; the next check starts its rebuild again", error=True)
            return 130


def checked(chosen, folder, work):
    taken = os.path.join(work, "taken")
    for name in ("taken", "source"):
        shutil.rmtree(os.path.join(work, name), ignore_errors=True)
    os.makedirs(taken)
    table = project.targets()
    try:
        take_signed(folder, taken)
        if chosen["keyring"]:
            command = [os.path.join(project.TOP, "scripts", "check-signed"), chosen["keyring"], taken]
            if subprocess.run(command + ([chosen["repository"]] if chosen["repository"] else [])).returncode:
                raise outcomes.SIGNATURES.stop()
        release = read_release(folder, taken, list(project.DEBIAN.values()), [t.arch for t in table])
    except Refused as refusal:
        if str(refusal) == outcomes.SIGNATURES():
            raise
        raise outcomes.FOLDER_REFUSED.stop(folder=shown(folder), reason=refusal)
    tarball = source_is_tree(work, release, folder, taken)
    key = rebuild_key(tarball, taken, release)
    dist = os.path.join(work, "dist")
    if chosen["build"] and rebuilt_before(work, key):
        util.say(TOOL, "reading the rebuild of this source and record in build/verify/dist/")
    else:
        if not mirrors_have(work, release):
            return outcomes.MIRRORS_LACK.status
        if not chosen["build"]:
            util.say(TOOL, outcomes.MIRRORS_HAVE())
            return outcomes.MIRRORS_HAVE.status
        made(work, tarball, release, key)
    lines, matched = compare(folder, taken, dist)
    print("\n".join(lines))
    if matched:
        util.say(TOOL, "every artefact matches the release")
        return util.OK
    util.say(TOOL, "the rebuild differs from the release", error=True)
    return util.DIFFERS


def rebuilt_before(work, key):
    """Whether WORK holds a complete rebuild named KEY (made() writes its key last)."""
    dist, key_file = os.path.join(work, "dist"), os.path.join(work, "key")
    if not os.path.isdir(dist) or not os.path.isfile(key_file):
        return False
    with open(key_file) as stream:
        return stream.read().strip() == key


def made(work, tarball, release, key):
    """The rebuild of the release from its source TARBALL, in WORK/dist,
    complete once its KEY is written, last."""
    log = os.path.join(work, "release.log")
    util.say(TOOL, f"rebuilding every artefact of {release.version} (log: build/verify/release.log)")
    for name in ("dist", "key", "tree", "out"):
        path = os.path.join(work, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        elif os.path.lexists(path):
            os.remove(path)
    util.write_whole(log, "")
    tree, out = os.path.join(work, "tree"), os.path.join(work, "out")
    os.makedirs(tree)
    os.makedirs(out)
    util.run(["tar", "-xzf", tarball, "-C", tree, "--strip-components=1"], TOOL, "unpacking the source")
    pins = {environment.release: environment.pins for environment in release.environments}
    try:
        build.build(tree, out, release.commit, release.epoch, pins=pins, log=log, tool=TOOL)
    except util.Stop as stop:
        if stop.status == util.FAILED:
            raise outcomes.REBUILD_FAILED.stop(why=stop)
        raise
    os.replace(out, os.path.join(work, "dist"))
    util.write_whole(os.path.join(work, "key"), key + "\n")
