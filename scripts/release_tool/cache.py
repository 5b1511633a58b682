"""What the release tool keeps between runs, and where. The roots' folder
(PROGRAM_ROOTS, or build/roots/ of the tree) holds the roots' package
downloads, the kept builds (kept.py) and roots (trees.py), and the roots'
scratch; where() names each. What is kept is named by the hash of what it
is made of (key_of), made under a temporary name and renamed into place
once complete, so that a stopped run leaves nothing that the next takes,
in place of every other of its group: only the newest is kept. It is taken
only where it is this user's own alone, as what a release takes goes into
what it signs."""
import contextlib
import hashlib
import json
import os
import stat

from . import project, util

# The parts of the roots' folder: the package downloads, the kept builds,
# the kept roots, where mmdebstrap unpacks each root, and CI's base roots.
DOWNLOADS, BUILDS, TREES, SCRATCH, BASE = "cache", "builds", "trees", "scratch", "base"
# The scratch of the user's own on the disk, for where the roots' own users
# cannot reach the roots' folder.
APART = "apart"
PARTS = (DOWNLOADS, BUILDS, TREES, SCRATCH, BASE, APART)
VAR_TMP = "/var/tmp"


def where(part, environ=os.environ, top=project.TOP):
    """The folder of PART (one of PARTS) of the roots' folder of the tree
    TOP, or of PROGRAM_ROOTS where set."""
    if part not in PARTS:
        raise util.Refused(f"the roots' folder has no part {util.shown(part)}: name one of {' '.join(PARTS)}")
    if part == APART:
        return os.path.join(VAR_TMP, f"program-roots.{os.geteuid()}")
    return os.path.join(environ.get("PROGRAM_ROOTS") or os.path.join(top, "build", "roots"), part)


def shown(path, top=project.TOP):
    """PATH as the messages name it: within the tree TOP, by its path there."""
    return os.path.relpath(path, top) if path.startswith(top + os.sep) else path


def key_of(made_of):
    """The name of what is made of MADE_OF (what JSON writes, its dicts in
    any order): the hash of it."""
    return hashlib.sha256(json.dumps(made_of, sort_keys=True).encode()).hexdigest()


def own(path):
    """Whether PATH is this user's own, no link, and no one else can change it."""
    info = os.lstat(path)
    return info.st_uid == os.geteuid() and not stat.S_ISLNK(info.st_mode) and not info.st_mode & 0o022


def lock_of(folder, group):
    return os.path.join(folder, f".{group}.lock" if group else ".lock")


@contextlib.contextmanager
def locked(folder, group, tool, what):
    """Holds the lock of GROUP (the names that begin with it and a dash; all
    where it is empty) of the FOLDER of kept WHATs, made where it is not
    there, while one is kept or taken."""
    os.makedirs(folder, mode=0o755, exist_ok=True)
    with util.locked(lock_of(folder, group), tool, f"another release is keeping or taking a kept {what}; "
                     "waiting for it"):
        yield


def found(folder, name, tool, what, afresh):
    """The path of the WHAT NAME kept in FOLDER; None where there is none, or
    where it is not this user's own alone (the folder, it, and what it
    holds), which is said with AFRESH, what is done instead."""
    path = os.path.join(folder, name)
    if not os.path.lexists(path):
        return None
    inside = sorted(os.listdir(path)) if stat.S_ISDIR(os.lstat(path).st_mode) else []
    if not all(own(where) for where in [folder, path] + [os.path.join(path, entry) for entry in inside]):
        util.say(tool, f"the kept {what} {name} is not this user's own alone; {afresh}")
        return None
    return path


def replaced(folder, name, group, make, whole_folder=False):
    """Makes NAME in FOLDER whole by MAKE (util.made_whole), in place of
    every other of its GROUP and of what a stopped run left of one; whether
    it was made. Holding the group's lock is the caller's."""
    begins = f"{group}-" if group else ""
    for other in os.listdir(folder):
        if other != os.path.basename(lock_of(folder, group)) and other.startswith((begins, f".new.{begins}")):
            util.removed(os.path.join(folder, other))
    return util.made_whole(os.path.join(folder, name), make, folder=whole_folder)
