"""Builds kept by what they are made of. A release's build gives the same
bytes whenever its commit, time stamp and settings are the same and its
roots read the same mirrors' Release files (a root holds what those files'
indexes give): so a release of a commit already built from the same
mirrors takes the kept build instead of building it again. Each kept build
is a folder named by the hash of what it is made of, kept as cache.py
keeps what lasts between runs: whole or not at all, only the newest."""
import os
import shutil
import subprocess

from . import cache, sources

APT_HELPER = "/usr/lib/apt/apt-helper"
WHAT = "build"


def key_of(commit, epoch, settings, indexes):
    """The name of a build of COMMIT stamped EPOCH with the build SETTINGS
    (a dict), whose roots read INDEXES: for each Debian release, its sources
    lines and the texts of the Release files that its root read."""
    return cache.key_of({"commit": commit, "epoch": epoch, "settings": settings,
                         "indexes": {codename: [sorted(lines), sorted(texts)]
                                     for codename, (lines, texts) in indexes.items()}})


def fetched_indexes(mirrors, scratch):
    """The Release files that roots made now would read: for each Debian
    release of MIRRORS (its sources lines by code name), the lines and the
    texts; None where any cannot be fetched (then nothing is taken, and the
    build says why)."""
    options = ["-o", "APT::Sandbox::User=root"] if os.geteuid() == 0 else []
    indexes = {}
    for codename, lines in mirrors.items():
        texts = []
        for number, address in enumerate(sources.release_files(sources.one_line(lines))):
            path = os.path.join(scratch, f"{codename}.{number}.InRelease")
            done = subprocess.run([APT_HELPER, *options, "download-file", address, path],
                                  stdin=subprocess.DEVNULL, capture_output=True)
            if done.returncode != 0 or not os.path.isfile(path):
                return None
            with open(path, encoding="utf-8", errors="replace") as stream:
                texts.append(stream.read())
        indexes[codename] = (lines, texts)
    return indexes


def taken(kept, key, into, tool):
    """Copies the kept build KEY in the folder KEPT into INTO; whether there
    is one. A build that another user could have put there or changed is
    not taken: the release would sign it."""
    if not os.path.isdir(os.path.join(kept, key)):
        return False
    with cache.locked(kept, "", tool, WHAT):
        path = cache.found(kept, key, tool, WHAT, "building afresh")
        if path is None:
            return False
        copied(path, into)
    return True


def keep(kept, key, made, tool):
    """Keeps the build in the folder MADE as KEY in KEPT, whole or not at
    all, in place of any kept before, and of what a stopped run left."""
    with cache.locked(kept, "", tool, WHAT):
        cache.replaced(kept, key, "", lambda making: copied(made, making), whole_folder=True)


def copied(source, into):
    """Copies each file of the folder SOURCE into INTO; True, as it is then whole."""
    for name in sorted(os.listdir(source)):
        shutil.copy(os.path.join(source, name), os.path.join(into, name))
    return True
