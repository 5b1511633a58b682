"""The reader of the release folder that the check is given, which it does
not trust: every file of it is opened only as a regular file of that folder
itself, never through a link, and bounded; what the check judges is taken
from it once, into a folder of the check's own (TAKEN), and read there only,
into one value (Release) that the check passes on. Later, only the files at
hand are opened again: to compare them with the rebuild, and the source
tarball to list what it holds against the tree."""
import collections
import errno
import gzip
import os
import stat
import tarfile
import zlib

from . import outcomes, project
from . import record as records
from . import sums as sumfile
from .sums import sha256, sha256_of
from .util import shown

# The largest SHA256SUMS, signature, record or keyring that the check takes.
LIMIT = 1 << 20
KINDS = ((stat.S_ISLNK, "a symbolic link"), (stat.S_ISDIR, "a folder"), (stat.S_ISFIFO, "a FIFO"),
         (stat.S_ISCHR, "a device"), (stat.S_ISBLK, "a device"), (stat.S_ISSOCK, "a socket"))
# The most that the source tarball and all its entries together may hold:
# 256 MiB, some 300 times the whole source (0.8 MB unpacked, 0.2 MB packed),
# so that no release's source reaches it and its reading takes seconds.
SOURCE_LIMIT = 1 << 28
# The most links that a path is followed through, as Linux follows them.
HOPS = 40

# The release as the check read it from FOLDER: its VERSION, the SUMS that
# its SHA256SUMS lists (by name, in its order), the name and the TEXT of its
# RECORD, and what the record tells: the COMMIT, its time stamp (EPOCH) and
# the build ENVIRONMENTS.
Release = collections.namedtuple("Release", "folder version sums record text commit epoch environments")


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
    """Takes the files whose signature is checked, SHA256SUMS and its
    signature, from FOLDER, a folder that this user can read and search."""
    readable_folder(folder)
    take(folder, taken, sumfile.NAME, outcomes.NO_SUMS.stop())
    take(folder, taken, "SHA256SUMS.sig")


def read_release(folder, taken, releases, architectures, required):
    """The release in FOLDER, whose SHA256SUMS is taken into TAKEN: its
    record taken there too, checked and read (record.parse() with RELEASES,
    ARCHITECTURES and REQUIRED), and each artefact at hand opened as a
    regular file of FOLDER; or Refused."""
    sums = sumfile.by_name(os.path.join(taken, sumfile.NAME))
    version = sumfile.version_of(sums)
    name = records.name_of(version)
    take(folder, taken, name, outcomes.NO_RECORD.stop(record=name))
    path = os.path.join(taken, name)
    if sha256_of(path) != sums[name]:
        raise outcomes.OTHER_RECORD.stop(record=name)
    text = sumfile.ascii_text(path, name)
    head, environments = records.parse(text, version, releases, architectures, required)
    for listed_name in sums:
        stream = open_regular(folder, listed_name)
        if stream is not None:
            stream.close()
    return Release(folder, version, sums, name, text, head.commit, head.epoch, environments)


def at_hand(release, name):
    """A binary stream of the RELEASE folder's file NAME, opened as
    open_regular() opens it, or None where the folder has no NAME."""
    return open_regular(release.folder, name)


def source_listing(release):
    """The entries of the RELEASE folder's source tarball, as tarball_listing()
    gives them, or None where the folder does not hold the one that
    SHA256SUMS lists."""
    source = project.source_name(release.version)
    listed_sum = release.sums.get(source)
    stream = at_hand(release, source)
    if stream is None or listed_sum is None:
        return None
    with stream:
        size = os.fstat(stream.fileno()).st_size
        if size > SOURCE_LIMIT:
            raise outcomes.TARBALL_LARGE.stop(tarball=source, limit=SOURCE_LIMIT, what=f"it is {size} bytes")
        if sha256(stream) != listed_sum:
            return None
        stream.seek(0)
        return tarball_listing(stream, f"program-{release.version}", source)


def readable_folder(folder):
    """Refuses FOLDER unless it is a folder that this user can read and search."""
    try:
        if not stat.S_ISDIR(os.stat(folder).st_mode):
            raise NotADirectoryError(errno.ENOTDIR, os.strerror(errno.ENOTDIR))
        permitted(folder, os.R_OK | os.X_OK)
    except OSError as error:
        raise outcomes.FOLDER_UNREAD.stop(why=error.strerror)


def permitted(path, mode):
    """Raises PermissionError unless this user may use PATH as MODE (os.access's) allows."""
    if not os.access(path, mode):
        raise PermissionError(errno.EACCES, os.strerror(errno.EACCES))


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


def kind_of(mode):
    """What a file of MODE is, other than a regular file, in words."""
    return next((what for test, what in KINDS if test(mode)), "not a file")


def limited(stream):
    """What is left to read of STREAM, or None where that is more than LIMIT."""
    with stream:
        data = stream.read(LIMIT + 1)
    return data if len(data) <= LIMIT else None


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
