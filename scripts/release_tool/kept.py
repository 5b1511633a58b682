"""Builds kept by what they are made of. A release's build gives the same
bytes whenever its commit, time stamp and settings are the same and its
roots read the same mirrors' Release files (a root holds what those files'
indexes give): so a release of a commit already built from the same
mirrors takes the kept build instead of building it again. Each kept build
is a folder named by the hash of what it is made of, made under a
temporary name and renamed when complete, so that a stopped run leaves
nothing that the next takes; only the newest is kept."""
import hashlib
import json
import os
import shutil
import stat
import subprocess
import tempfile

from . import roots, util

APT_HELPER = "/usr/lib/apt/apt-helper"
WAITING = "another release is keeping or taking its build; waiting for it"


def folder(top, environ=os.environ):
    """Where the kept builds are: beside the roots' downloads."""
    return os.path.join(roots.folder(environ, top), "builds")


def index_addresses(lines):
    """The address of the signed Release file (InRelease) of each suite of the sources LINES."""
    addresses = set()
    for line in lines:
        words = line.split()
        addresses.add(f"{words[-3].rstrip('/')}/dists/{words[-2]}/InRelease")
    return sorted(addresses)


def key_of(commit, epoch, settings, indexes):
    """The name of a build of COMMIT stamped EPOCH with the build SETTINGS
    (a dict), whose roots read INDEXES: for each Debian release, its sources
    lines and the texts of the Release files that its root read."""
    made_of = {"commit": commit, "epoch": epoch, "settings": settings,
               "indexes": {codename: [sorted(lines), sorted(texts)] for codename, (lines, texts) in indexes.items()}}
    return hashlib.sha256(json.dumps(made_of, sort_keys=True).encode()).hexdigest()


def fetched_indexes(sources, scratch):
    """The Release files that roots made now would read: for each Debian
    release of SOURCES (its sources lines by code name), the lines and the
    texts; None where any cannot be fetched (then nothing is taken, and the
    build says why)."""
    options = ["-o", "APT::Sandbox::User=root"] if os.geteuid() == 0 else []
    indexes = {}
    for codename, lines in sources.items():
        texts = []
        for number, address in enumerate(index_addresses(lines)):
            path = os.path.join(scratch, f"{codename}.{number}.InRelease")
            done = subprocess.run([APT_HELPER, *options, "download-file", address, path],
                                  stdin=subprocess.DEVNULL, capture_output=True)
            if done.returncode != 0 or not os.path.isfile(path):
                return None
            with open(path, encoding="utf-8", errors="replace") as stream:
                texts.append(stream.read())
        indexes[codename] = (lines, texts)
    return indexes


def own(path):
    """Whether PATH is this user's own, no link, and no one else can change it."""
    info = os.lstat(path)
    return info.st_uid == os.geteuid() and not stat.S_ISLNK(info.st_mode) and not info.st_mode & 0o022


def taken(kept, key, into, tool):
    """Copies the kept build KEY in the folder KEPT into INTO; whether there
    is one. A build that another user could have put there or changed is
    not taken: the release would sign it."""
    path = os.path.join(kept, key)
    if not os.path.isdir(path):
        return False
    with util.locked(os.path.join(kept, ".lock"), tool, WAITING):
        if not os.path.isdir(path):
            return False
        names = sorted(os.listdir(path))
        if not all(own(where) for where in [kept, path] + [os.path.join(path, name) for name in names]):
            util.say(tool, f"the kept build {key} is not this user's own alone; building afresh")
            return False
        for name in names:
            shutil.copy(os.path.join(path, name), os.path.join(into, name))
    return True


def keep(kept, key, made, tool):
    """Keeps the build in the folder MADE as KEY in KEPT, whole or not at
    all, in place of any kept before, and of what a stopped run left."""
    os.makedirs(kept, exist_ok=True)
    with util.locked(os.path.join(kept, ".lock"), tool, WAITING):
        for name in os.listdir(kept):
            if name != ".lock" and name != key:
                shutil.rmtree(os.path.join(kept, name), ignore_errors=True)
        if os.path.isdir(os.path.join(kept, key)):
            return
        making = tempfile.mkdtemp(dir=kept, prefix=".new.")
        for name in sorted(os.listdir(made)):
            shutil.copy(os.path.join(made, name), os.path.join(making, name))
        os.chmod(making, 0o755)
        os.rename(making, os.path.join(kept, key))
