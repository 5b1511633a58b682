"""The check of a release from its own files (scripts/verify-release):
what it judges is read from the release folder once (untrusted.py), into a
value that it passes on. It shows that the tree it runs in is the release's
source, asks apt which recorded versions the mirrors lack (archive.py),
rebuilds every artefact in roots of exactly the recorded packages
(build.py) and compares the rebuild with the release."""
import os
import shutil
import signal
import stat
import subprocess
import sys

from . import archive, build, cache, host, project, roots, untrusted, util
from . import outcomes
from . import record as records
from .sums import sha256, sha256_of
from .util import Refused, shown

# The check itself: scripts/verify-release [--no-build] [--keyring KEYRING
# [--repository REPOSITORY]] DIR.
TOOL = "verify-release"
# The signals that stop the check, each as it came.
RECEIVED = []
# The rebuild that the check began, once it began one (made()).
REBUILDING = []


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


def stopped(number, _frame):
    RECEIVED.append(number)
    raise KeyboardInterrupt


def writable(work):
    """Refuses a tree whose build/verify/, and the lock beside it, this user cannot make and write."""
    try:
        os.makedirs(work, exist_ok=True)
        with open(work + ".lock", "a"):
            pass
        untrusted.permitted(work, os.W_OK | os.X_OK)
    except OSError as error:
        raise outcomes.UNWRITABLE.stop(why=error.strerror)


def checked(chosen, folder, work):
    taken = fresh(work)
    table = from_tree(project.TABLE, project.targets, project.TOP)
    keyring = chosen["keyring"] and untrusted.take_keyring(chosen["keyring"], taken)
    release = read(chosen, folder, taken, keyring, table)
    tarball = source_is_tree(work, release)
    key = rebuild_key(tarball, release)
    dist = os.path.join(work, "dist")
    if chosen["build"] and rebuilt_before(work, key):
        util.say(TOOL, "reading the rebuild of this source and record in build/verify/dist/")
    else:
        machine_fits(release)
        if not archive.have(work, release.environments, TOOL):
            return outcomes.MIRRORS_LACK.status
        if not chosen["build"]:
            util.say(TOOL, outcomes.MIRRORS_HAVE())
            return outcomes.MIRRORS_HAVE.status
        made(work, tarball, release, key)
    lines, matched = compare(release, dist)
    print("\n".join(lines))
    if matched:
        util.say(TOOL, "every artefact matches the release")
        return util.OK
    util.say(TOOL, "the rebuild differs from the release", error=True)
    return util.DIFFERS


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


def removed(path):
    """Removes PATH, whatever it is, where there is anything: a folder and all in it, or a link itself."""
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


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


def read(chosen, folder, taken, keyring, table):
    """The release in FOLDER, its files taken into TAKEN, their signatures
    checked with the KEYRING taken there where one is CHOSEN, and read as
    the targets TABLE of this tree expects it; or Refused, naming FOLDER."""
    required = [project.DEBIAN[number] for number in project.releases(table)]
    try:
        untrusted.take_signed(folder, taken)
        if keyring:
            util.say(TOOL, f"checking the signatures with {shown(chosen['keyring'])}, as copied into "
                     "build/verify/taken/keyring.pgp")
            command = [os.path.join(project.TOP, "scripts", "check-signed"), keyring, taken]
            if subprocess.run(command + ([chosen["repository"]] if chosen["repository"] else [])).returncode:
                raise outcomes.SIGNATURES.stop()
        return untrusted.read_release(folder, taken, list(project.DEBIAN.values()), [t.arch for t in table],
                                      required)
    except Refused as refusal:
        if str(refusal) == outcomes.SIGNATURES():
            raise
        raise outcomes.FOLDER_REFUSED.stop(folder=shown(folder), reason=refusal)


def source_is_tree(work, release):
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
        util.run([os.path.join(top, "scripts", "source-tarball"), release.version, source],
                 "packing this tree as the release packs its source",
                 env=dict(os.environ, SOURCE_DATE_EPOCH=str(release.epoch)))
    except util.Stop as stop:
        raise outcomes.TREE_UNREAD.stop(why=stop)
    name = project.source_name(release.version)
    tarball = os.path.join(source, name)
    if not os.path.exists(os.path.join(top, ".git")) and sha256_of(tarball) != release.sums.get(name):
        changes = tree_changes(release, top)
        if changes is None:
            raise outcomes.NOT_SOURCE.stop(name=name)
        if not changes:
            raise outcomes.NOT_SOURCE_STAMPED.stop(name=name, epoch=release.epoch)
        print("\n".join(changes), file=sys.stderr)
        raise outcomes.NOT_SOURCE_NAMED.stop(name=name)
    util.say(TOOL, f"this tree is the source of {release.version}, commit {release.commit}")
    return tarball


def tree_changes(release, tree):
    """The lines that name each entry of TREE added, changed or removed
    against the source tarball in the RELEASE folder, or None where that
    folder does not hold the one that SHA256SUMS lists."""
    before = untrusted.source_listing(release)
    if before is None:
        return None
    after = from_tree(".", listing, tree)
    lines = [f"  added: {path}" for path in after if path not in before]
    lines += [f"  changed: {path}" for path in after if path in before and before[path] != after[path]]
    lines += [f"  removed: {path}" for path in before if path not in after]
    return sorted(shown(line) for line in lines)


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
                entries[relative] = untrusted.kind_of(mode)
    return entries


def raised(error):
    raise error


def rebuild_key(tarball, release):
    """What a rebuild is of: this source and record (but for the mirrors'
    dates), from these mirrors."""
    mirrors = [os.environ.get(name, "") for name in ("PROGRAM_MIRROR", "PROGRAM_SECURITY_MIRROR")]
    return cache.key_of({"source": sha256_of(tarball), "record": records.undated(release.text),
                         "mirrors": mirrors})


def undated(path):
    with open(path, encoding="ascii", errors="replace") as stream:
        return records.undated(stream.read())


def rebuilt_before(work, key):
    """Whether WORK holds a complete rebuild named KEY (made() writes its key last)."""
    dist, key_file = os.path.join(work, "dist"), os.path.join(work, "key")
    if not os.path.isdir(dist) or not os.path.isfile(key_file):
        return False
    with open(key_file) as stream:
        return stream.read().strip() == key


def machine_fits(release):
    """Refuses a machine that cannot rebuild RELEASE: one where roots cannot
    be made, or of another processor than its build environments'."""
    problem = roots.unshare_works()
    if problem:
        raise Refused(problem)
    machine = host.arch()
    for environment in release.environments:
        if environment.arch != machine:
            raise outcomes.OTHER_PROCESSOR.stop(arch=environment.arch, host=machine)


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
    util.run(["tar", "-xzf", tarball, "-C", tree, "--strip-components=1"], "unpacking the source")
    pins = {environment.release: environment.pins for environment in release.environments}
    try:
        build.build(tree, out, release.commit, release.epoch, pins=pins, log=log, tool=TOOL)
    except util.Stop as stop:
        if stop.status == util.FAILED:
            raise outcomes.REBUILD_FAILED.stop(why=stop)
        raise
    os.replace(out, os.path.join(work, "dist"))
    util.write_whole(os.path.join(work, "key"), key + "\n")


def compare(release, rebuilt):
    """The outcome lines of a rebuild in REBUILT of RELEASE, and whether all match."""
    lines, matched = [], True
    for name, digest in release.sums.items():
        line, matches = outcome(release, rebuilt, name, digest)
        lines.append(line)
        matched = matched and matches
    for name in sorted(os.listdir(rebuilt)):
        if name not in release.sums:
            lines.append(outcomes.NOT_LISTED(name=name))
            matched = False
    return lines, matched


def outcome(release, rebuilt, name, digest):
    """The outcome line of RELEASE's file NAME, listed in SHA256SUMS with DIGEST, and whether it matches."""
    path = os.path.join(rebuilt, name)
    if not os.path.isfile(path):
        return told(outcomes.NOT_REBUILT, name=name)
    made = sha256_of(path)
    if made != digest:
        if name == release.record and records.undated(release.text) == undated(path):
            return told(outcomes.MATCHES_UNDATED, name=name)
        return told(outcomes.FILE_DIFFERS, name=name)
    if name == release.record:
        return told(outcomes.MATCHES, name=name)
    try:
        stream = untrusted.at_hand(release, name)
    except Refused as refusal:
        return told(outcomes.AT_HAND_REFUSED, name=name, refusal=refusal)
    if stream is None:
        return told(outcomes.NOT_AT_HAND, name=name)
    with stream:
        # A file of another size differs, whatever its bytes: it is not read.
        if os.fstat(stream.fileno()).st_size != os.path.getsize(path) or sha256(stream) != made:
            return told(outcomes.AT_HAND_DIFFERS, name=name)
    return told(outcomes.MATCHES, name=name)


def told(outcome, **fields):
    """The line of OUTCOME with FIELDS, and whether it matches."""
    return outcome(**fields), outcome.status == util.OK
