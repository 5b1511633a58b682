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
import errno
import gzip
import os
import shutil
import signal
import stat
import subprocess
import sys
import tarfile
import zlib

from . import build, cache, project, roots, util
from . import outcomes
from . import record as records
from . import sums as sumfile
from .sums import sha256, sha256_of
from .util import Refused, shown

# The largest SHA256SUMS, signature, record or keyring that the check takes.
LIMIT = 1 << 20
KINDS = ((stat.S_ISLNK, "a symbolic link"), (stat.S_ISDIR, "a folder"), (stat.S_ISFIFO, "a FIFO"),
         (stat.S_ISCHR, "a device"), (stat.S_ISBLK, "a device"), (stat.S_ISSOCK, "a socket"))
# The most that the source tarball and all its entries together may hold:
# 256 MiB, some 300 times the whole source (0.8 MB unpacked, 0.2 MB packed),
# so that no release's source reaches it and its reading takes seconds.
SOURCE_LIMIT = 1 << 28


def kind_of(mode):
    """What a file of MODE is, other than a regular file, in words."""
    return next((what for test, what in KINDS if test(mode)), "not a file")


def opened(path, before, follow=False):
    """A descriptor of the file at PATH, opened only as the regular file
    that BEFORE (its stat) found there, or None where another took its place."""
    descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC
                         | (0 if follow else os.O_NOFOLLOW))
    after = os.fstat(descriptor)
    if not stat.S_ISREG(after.st_mode) or (after.st_dev, after.st_ino) != (before.st_dev, before.st_ino):
        os.close(descriptor)
        return None
    return descriptor


def open_regular(folder, name):
    """A binary stream of FOLDER's file NAME, opened only as a regular file of
    FOLDER itself, never through a link, or None where FOLDER has no NAME."""
    path = os.path.join(folder, name)
    try:
        before = os.lstat(path)
        if not stat.S_ISREG(before.st_mode):
            raise outcomes.NOT_REGULAR.stop(name=shown(name), kind=kind_of(before.st_mode))
        descriptor = opened(path, before)
    except FileNotFoundError:
        return None
    except OSError as error:
        raise outcomes.UNOPENED.stop(name=shown(name), why=error.strerror)
    if descriptor is None:
        raise outcomes.REPLACED.stop(name=shown(name))
    return os.fdopen(descriptor, "rb")


def permitted(path, mode):
    """Raises PermissionError unless this user may use PATH as MODE (os.access's) allows."""
    if not os.access(path, mode):
        raise PermissionError(errno.EACCES, os.strerror(errno.EACCES))


def readable_folder(folder):
    """Refuses FOLDER unless it is a folder that this user can read and search."""
    try:
        if not stat.S_ISDIR(os.stat(folder).st_mode):
            raise NotADirectoryError(errno.ENOTDIR, os.strerror(errno.ENOTDIR))
        permitted(folder, os.R_OK | os.X_OK)
    except OSError as error:
        raise outcomes.FOLDER_UNREAD.stop(why=error.strerror)


def limited(stream):
    """What is left to read of STREAM, or None where that is more than LIMIT."""
    with stream:
        data = stream.read(LIMIT + 1)
    return data if len(data) <= LIMIT else None


def take(folder, taken, name, missing=None):
    """Copies FOLDER's file NAME into TAKEN, refusing it past LIMIT; where it
    is missing, refuses with MISSING (a refusal), or returns False without one."""
    stream = open_regular(folder, name)
    if stream is None:
        if missing:
            raise missing
        return False
    data = limited(stream)
    if data is None:
        raise outcomes.TOO_LARGE.stop(name=name, limit=LIMIT)
    with open(os.path.join(taken, name), "xb") as copy:
        copy.write(data)
    return True


def take_keyring(keyring, taken):
    """Copies the file KEYRING, which the user names (through a link, where
    it is one), into TAKEN, read only as a regular file of at most LIMIT
    bytes; returns the copy's path."""
    def refuse(why):
        return outcomes.KEYRING.stop(keyring=shown(keyring), why=why)
    try:
        before = os.stat(keyring)
        if not stat.S_ISREG(before.st_mode):
            raise refuse(f"it is {kind_of(before.st_mode)}")
        descriptor = opened(keyring, before, follow=True)
    except OSError as error:
        raise refuse(error.strerror)
    if descriptor is None:
        raise refuse("it was replaced while it was opened")
    data = limited(os.fdopen(descriptor, "rb"))
    if data is None:
        raise refuse(f"it is larger than {LIMIT} bytes, the most that the check takes")
    copy = os.path.join(taken, "keyring.pgp")
    with open(copy, "xb") as stream:
        stream.write(data)
    return copy


def take_signed(folder, taken):
    """Takes the files whose signature is checked: SHA256SUMS and its signature."""
    take(folder, taken, sumfile.NAME, outcomes.NO_SUMS.stop())
    take(folder, taken, "SHA256SUMS.sig")


Release = collections.namedtuple("Release", "version record sums commit epoch environments")


def read_release(folder, taken, releases, architectures, required):
    """The release in FOLDER, whose SHA256SUMS is taken into TAKEN: its
    record taken there too, checked and read (record.parse() with RELEASES,
    ARCHITECTURES and REQUIRED), and each artefact at hand opened as a
    regular file of FOLDER; or Refused."""
    version, sums = sumfile.read(os.path.join(taken, sumfile.NAME))
    name = records.name_of(version)
    take(folder, taken, name, outcomes.NO_RECORD.stop(record=name))
    path = os.path.join(taken, name)
    if sha256_of(path) != dict((listed, digest) for digest, listed in sums)[name]:
        raise outcomes.OTHER_RECORD.stop(record=name)
    head, environments = records.parse(sumfile.ascii_text(path, name), version, releases, architectures, required)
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
        # A file of another size differs, whatever its bytes: it is not read.
        if os.fstat(stream.fileno()).st_size != os.path.getsize(path) or sha256(stream) != made:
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
    """Each entry of TREE but build/ and dist/: its path, and its type,
    executable bit and contents (only a regular file's are read)."""
    entries = {}
    for top, folders, files in os.walk(tree, onerror=raised):
        if top == tree:
            folders[:] = [name for name in folders if name not in ("build", "dist")]
        for name in folders + files:
            path = os.path.join(top, name)
            relative, mode = os.path.relpath(path, tree), os.lstat(path).st_mode
            if stat.S_ISLNK(mode):
                entries[relative] = "l " + os.readlink(path)
            elif stat.S_ISDIR(mode):
                entries[relative] = "d"
            elif stat.S_ISREG(mode):
                entries[relative] = f"f{int(bool(mode & 0o100))} {sha256_of(path)}"
            else:
                entries[relative] = kind_of(mode)
    return entries


def raised(error):
    raise error


# The most links that a path is followed through, as Linux follows them.
HOPS = 40


def resolved(links, folder, target):
    """Where the link TARGET in FOLDER (a path below the tree's top, "" for
    the top) leads once the kernel follows it through LINKS (each link's
    target, by its path below the top): the path below the top, or None
    where it leaves the tree, is absolute or goes round."""
    if target.startswith("/"):
        return None
    here, ahead, hops = [part for part in folder.split("/") if part], target.split("/"), 0
    while ahead:
        part = ahead.pop(0)
        link = links.get("/".join(here + [part]))
        if part == "..":
            if not here:
                return None
            here.pop()
        elif link is not None:
            hops += 1
            if hops > HOPS or link.startswith("/"):
                return None
            ahead = link.split("/") + ahead
        elif part not in ("", "."):
            here.append(part)
    return "/".join(here)


def entry_of(member, top, links, source):
    """The path below TOP of the source tarball SOURCE's MEMBER, or None for TOP
    itself; refuses one that is not a regular file, a folder or a link, or
    whose path is not plainly below TOP or passes through a link that the
    tarball made before it (as tar would write through it)."""
    parts = member.name.rstrip("/").split("/")
    relative = "/".join(parts[1:])
    plain = parts[0] == top and all(part not in ("", ".", "..") for part in parts[1:])
    if plain and not relative and member.isdir():
        return None
    through = any("/".join(parts[1:end]) in links for end in range(2, len(parts)))
    if not plain or through or not (member.isfile() or member.isdir() or member.issym()):
        raise outcomes.TARBALL_ENTRY.stop(tarball=source, entry=shown(member.name), top=top)
    return relative


class Bounded:
    """What the binary STREAM gives, as tarfile reads it, refused as the
    source tarball SOURCE's once that is more than SOURCE_LIMIT bytes: no
    entry's header, however large, is read past it."""

    def __init__(self, stream, source):
        self.stream, self.source, self.given = stream, source, 0

    def read(self, size=-1):
        left = SOURCE_LIMIT + 1 - self.given
        data = self.stream.read(left if size < 0 else min(size, left))
        self.given += len(data)
        if self.given > SOURCE_LIMIT:
            raise outcomes.TARBALL_LARGE.stop(tarball=self.source, limit=SOURCE_LIMIT,
                                              what="unpacked, it is larger still")
        return data


def tarball_listing(stream, top, source):
    """The entries of the source tarball in the binary STREAM, as listing()
    gives a tree's, below its one folder TOP; refuses an entry that is not a
    regular file, a folder or a link that leads inside the tree as tar makes
    it, and stops reading past SOURCE_LIMIT."""
    entries, links, read = {}, {}, 0
    try:
        with gzip.GzipFile(fileobj=stream, mode="rb") as unpacked, \
                tarfile.open(fileobj=Bounded(unpacked, source), mode="r|") as tarball:
            for member in tarball:
                read += member.size
                if read > SOURCE_LIMIT:
                    raise outcomes.TARBALL_LARGE.stop(tarball=source, limit=SOURCE_LIMIT,
                                                      what=f"its entries up to {shown(member.name)} hold {read}")
                relative = entry_of(member, top, links, source)
                if relative is None:
                    continue
                links.pop(relative, None)
                if member.issym():
                    links[relative] = member.linkname
                    entries[relative] = "l " + member.linkname
                elif member.isdir():
                    entries[relative] = "d"
                else:
                    with tarball.extractfile(member) as contents:
                        entries[relative] = f"f{int(bool(member.mode & 0o100))} {sha256(contents)}"
    except (tarfile.TarError, OSError, EOFError, zlib.error) as error:
        raise outcomes.TARBALL_UNREAD.stop(tarball=source, why=shown(str(error)))
    for path, target in links.items():
        if resolved(links, os.path.dirname(path), target) is None:
            raise outcomes.TARBALL_ENTRY.stop(tarball=source, entry=shown(f"{top}/{path}"), top=top)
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
        size = os.fstat(stream.fileno()).st_size
        if size > SOURCE_LIMIT:
            raise outcomes.TARBALL_LARGE.stop(tarball=source, limit=SOURCE_LIMIT, what=f"it is {size} bytes")
        if sha256(stream) != listed:
            return None
        stream.seek(0)
        before = tarball_listing(stream, f"program-{version}", source)
    after = from_tree(".", listing, tree)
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
    # Only the names that the mirrors have are asked after: apt-cache
    # madison takes a time that grows with the square of the names that
    # it does not find.
    named = subprocess.run(["apt-cache", *apt, "--all-names", "pkgnames"], capture_output=True, text=True)
    known = set(named.stdout.split())
    names = sorted({name for name, _ in pins if name.split(":")[0] in known})
    asked = subprocess.run(["apt-cache", *apt, "madison", *names], capture_output=True, text=True) if names else None
    return missing_versions(asked.stdout if asked else "", pins, codename)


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


def from_tree(name, read, *args):
    """What READ(*ARGS) reads of the file NAME of this tree (or of the whole
    tree); refuses one that is malformed or cannot be read."""
    try:
        return read(*args)
    except project.Malformed as malformed:
        raise outcomes.TREE_MALFORMED.stop(why=shown(str(malformed)))
    except UnicodeDecodeError:
        raise outcomes.TREE_MALFORMED.stop(why=f"{name} is not UTF-8 text")
    except OSError as error:
        where = os.path.relpath(error.filename, project.TOP) if error.filename else name
        raise outcomes.TREE_UNREAD.stop(why=shown(f"{where}: {error.strerror or error}"))


def source_is_tree(work, release, folder, taken):
    """Stops unless the tree that the check runs in is the release's source:
    a checkout of the record's commit with no changes, or an unpacked tree
    that packs into the release's source tarball. Returns that tarball."""
    top = project.TOP
    here = from_tree("CMakeLists.txt", project.version, top)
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
    try:
        util.run([os.path.join(top, "scripts", "source-tarball"), release.version, source], TOOL,
                 "packing this tree as the release packs its source",
                 env=dict(os.environ, SOURCE_DATE_EPOCH=str(release.epoch)))
    except util.Stop as stop:
        raise outcomes.TREE_UNREAD.stop(why=stop)
    name = project.source_name(release.version)
    tarball = os.path.join(source, name)
    listed = dict((listed_name, digest) for digest, listed_name in release.sums).get(name)
    if not os.path.exists(os.path.join(top, ".git")) and sha256_of(tarball) != listed:
        changes = tree_changes(folder, taken, top)
        if changes is None:
            raise outcomes.NOT_SOURCE.stop(name=name)
        if not changes:
            raise outcomes.NOT_SOURCE_STAMPED.stop(name=name, epoch=release.epoch)
        print("\n".join(changes), file=sys.stderr)
        raise outcomes.NOT_SOURCE_NAMED.stop(name=name)
    util.say(TOOL, f"this tree is the source of {release.version}, commit {release.commit}")
    return tarball


def rebuild_key(tarball, taken, release):
    """What a rebuild is of: this source and record (but for the mirrors'
    dates), from these mirrors."""
    mirrors = [os.environ.get(name, "") for name in ("PROGRAM_MIRROR", "PROGRAM_SECURITY_MIRROR")]
    return cache.key_of({"source": sha256_of(tarball), "record": undated(os.path.join(taken, release.record)),
                         "mirrors": mirrors})


# The signals that stop the check, each as it came.
RECEIVED = []
# The rebuild that the check began, once it began one (made()).
REBUILDING = []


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
             "root), installs nothing on this machine and writes only to build/verify/ and build/roots/ (and "
             "unpacks the roots in /var/tmp/program-roots.<uid>/ where other users may not pass through those)")
    work = os.path.join(project.TOP, "build", "verify")
    writable(work)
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
            util.say(TOOL, "stopped by a signal; " + ("the next check starts its rebuild again" if REBUILDING else
                                                      "it had rebuilt nothing"), error=True)
            return 130


def writable(work):
    """Refuses a tree whose build/verify/, and the lock beside it, this user cannot make and write."""
    try:
        os.makedirs(work, exist_ok=True)
        with open(work + ".lock", "a"):
            pass
        permitted(work, os.W_OK | os.X_OK)
    except OSError as error:
        raise outcomes.UNWRITABLE.stop(why=error.strerror)


def removed(path):
    """Removes PATH, whatever it is, where there is anything: a folder and all in it, or a link itself."""
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


def fresh(work):
    """The folder that the check takes the release's files into, in WORK,
    made afresh, with what an earlier check packed there removed."""
    try:
        for name in ("taken", "source"):
            removed(os.path.join(work, name))
        os.makedirs(os.path.join(work, "taken"))
    except OSError as error:
        raise outcomes.UNWRITABLE.stop(why=shown(error.strerror or str(error)))
    return os.path.join(work, "taken")


def checked(chosen, folder, work):
    taken = fresh(work)
    table = from_tree(project.TABLE, project.targets, project.TOP)
    keyring = chosen["keyring"] and take_keyring(chosen["keyring"], taken)
    required = [project.DEBIAN[number] for number in project.releases(table)]
    try:
        readable_folder(folder)
        take_signed(folder, taken)
        if keyring:
            util.say(TOOL, f"checking the signatures with {shown(chosen['keyring'])}, as copied into "
                     "build/verify/taken/keyring.pgp")
            command = [os.path.join(project.TOP, "scripts", "check-signed"), keyring, taken]
            if subprocess.run(command + ([chosen["repository"]] if chosen["repository"] else [])).returncode:
                raise outcomes.SIGNATURES.stop()
        release = read_release(folder, taken, list(project.DEBIAN.values()), [t.arch for t in table], required)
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
    REBUILDING.append(key)
    util.say(TOOL, f"rebuilding every artefact of {release.version} (log: build/verify/release.log)")
    for name in ("dist", "key", "tree", "out"):
        removed(os.path.join(work, name))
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
