"""Roots that live for one build: each build environment is one mmdebstrap
run in unshare mode, as an ordinary user with subordinate ids (or as root),
whose hooks copy the tree in, run the build inside and copy the results
out; the root itself goes to /dev/null. Package downloads are shared
between runs through a cache folder synced in and out. Every root is
unpacked in the scratch folder beside them, never in /tmp, which may be
held in memory, or, where the roots' own users cannot reach that folder,
in a folder of the user's own under /var/tmp. Also: the Debian mirrors that this machine's apt uses, as
sources lines for any release."""
import contextlib
import functools
import os
import re
import shlex
import shutil
import stat
import subprocess

from . import cache, host, sources, util

SAFE_ADDRESS = re.compile(r"https?://[A-Za-z0-9._~:/?#@!$&'()*+,;=%-]+")
PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


def mirror_lines(targets, host, codename):
    """The sources lines for CODENAME of each archive in TARGETS (apt's
    index targets, "URI RELEASE COMPONENT" a line) of this machine's
    release HOST: the release, its updates and its security archive."""
    entries = []
    for target in targets.splitlines():
        uri, suite, component = target.split()
        if suite == host or suite.startswith(host + "-"):
            entries.append(sources.Entry(("deb",), (uri,), (codename + suite[len(host):],), (component,), {}))
    return sorted(set(sources.format_one_line(entries).splitlines()))


def mirrors(codename, environ=os.environ):
    """Sources lines for the Debian release CODENAME: PROGRAM_MIRROR's and
    PROGRAM_SECURITY_MIRROR's where set (snapshots of a past day, whose
    index files have expired), or the archives that this machine's apt uses."""
    given = environ.get("PROGRAM_MIRROR", ""), environ.get("PROGRAM_SECURITY_MIRROR", "")
    if any(given):
        if not all(SAFE_ADDRESS.fullmatch(address) for address in given):
            raise util.Refused("PROGRAM_MIRROR and PROGRAM_SECURITY_MIRROR must both be http or https addresses")
        return sources.format_one_line(
            sources.Entry(("deb",), (address,), (codename + suffix,), ("main",), {"check-valid-until": "no"})
            for address, suffix in [(given[0], ""), (given[0], "-updates"), (given[1], "-security")]).splitlines()
    lines = mirror_lines(index_targets(), host.codename(), codename)
    if not lines:
        raise util.Refused("this machine's apt has no package lists of Debian's archives: run apt-get update "
                           "(as root), then this again")
    return lines


@functools.cache
def index_targets():
    """The package lists of this machine's apt, "URI RELEASE COMPONENT" a
    line: an apt-get run, asked once a run, however many releases' roots
    and checks take their mirrors from it."""
    asked = ["apt-get", "indextargets", "--format", "$(REPO_URI) $(RELEASE) $(COMPONENT)", "Created-By: Packages"]
    return subprocess.run(asked, capture_output=True, text=True).stdout


def addresses(lines):
    """The archives' addresses of sources LINES, for messages."""
    return " ".join(sources.addresses(sources.one_line(lines)))


def scratch(environ=os.environ):
    """Where mmdebstrap unpacks each root (its TMPDIR): some GB while a root
    lives. The roots' folder's scratch/, where the roots' own users can
    reach it; else, as in a home of mode 0700 or a tree unpacked under
    umask 077, a folder of this user's own on the disk's /var/tmp."""
    room = cache.where(cache.SCRATCH, environ)
    if os.geteuid() == 0 or not unreachable(room):
        return room
    return cache.where(cache.APART)


def owned_folder(path):
    """Whether PATH is a folder of this user's own, not a link to one."""
    there = os.lstat(path)
    return stat.S_ISDIR(there.st_mode) and there.st_uid == os.geteuid()


def not_owned(room):
    return f"{room} is there, but is not a folder of this user's own: remove it, or set PROGRAM_ROOTS to a " \
        "folder of yours with some GB free"


def made_passable(room):
    """Makes the scratch folder ROOM, and each folder above it that is not
    there yet, folders that others may pass through but not list; Refused
    where it cannot be made, or where it is there but is not a folder of
    this user's own."""
    try:
        missing = [room]
        while not os.path.lexists(os.path.dirname(missing[0])):
            missing.insert(0, os.path.dirname(missing[0]))
        for path in missing[:-1]:
            os.mkdir(path)
            os.chmod(path, 0o711)
        with contextlib.suppress(FileExistsError):
            os.mkdir(room)
        if not owned_folder(room):
            raise util.Refused(not_owned(room))
        os.chmod(room, 0o711)
    except OSError as error:
        raise util.Refused(f"the roots' scratch folder {room} cannot be made ({error.strerror}): set PROGRAM_ROOTS "
                           "to a folder of yours with some GB free")


def unreachable(path):
    """The folders above PATH that other users may not pass through, the
    uppermost first: the roots' own users, inside the namespace, are such
    others."""
    closed, above = [], os.path.dirname(os.path.abspath(path))
    while True:
        # A folder not made yet is made passable (made_passable).
        with contextlib.suppress(FileNotFoundError):
            if not os.stat(above).st_mode & 0o001:
                closed.insert(0, above)
        if above == os.path.dirname(above):
            return closed
        above = os.path.dirname(above)


def unshare_works():
    """Why an mmdebstrap run in unshare mode cannot start here, or None;
    makes nothing (make() makes the scratch folder)."""
    if shutil.which("mmdebstrap") is None:
        return "mmdebstrap is not installed: apt-get install mmdebstrap (as root)"
    if os.geteuid() != 0 and shutil.which("newuidmap") is None:
        return "newuidmap is not installed: apt-get install uidmap (as root)"
    room = scratch()
    if os.path.lexists(room) and not owned_folder(room):
        return not_owned(room)
    closed = [] if os.geteuid() == 0 else unreachable(room)
    if closed:
        modes = ", ".join(f"{path} (mode {stat.S_IMODE(os.stat(path).st_mode):04o})" for path in closed)
        return f"the roots are unpacked in {room}, which the roots' own users must reach, but no other user may " \
            f"pass through {modes}: chmod o+x {' '.join(shlex.quote(path) for path in closed)} (others may then " \
            "pass, not list), or set PROGRAM_ROOTS to a folder that they can reach"
    return None


def hook(*words):
    """A hook command of mmdebstrap's: WORDS, quoted for its shell, where
    "$1" stands for the root."""
    return " ".join('"$1"' + word[2:] if word.startswith("$1") else shlex.quote(word) for word in words)


def in_root(environment, *command):
    """A hook that runs COMMAND in the root with no standard input and no
    environment but a minimal one and ENVIRONMENT's."""
    settings = [f"{name}={value}" for name, value in environment.items()]
    return hook("chroot", "$1", "/usr/bin/env", "-i", "HOME=/root", f"PATH={PATH}",
                "DEBIAN_FRONTEND=noninteractive", *settings, *command) + " </dev/null"


def maker():
    """The version of mmdebstrap that makes the roots."""
    return subprocess.run(["mmdebstrap", "--version"], capture_output=True, text=True).stdout.strip()


def installing(packages, variant, cache):
    """mmdebstrap's options for a root of mmdebstrap's VARIANT with PACKAGES,
    sharing the downloads in CACHE."""
    os.makedirs(cache, exist_ok=True)
    return [f"--variant={variant}", f"--include={','.join(packages)}", "--dpkgopt=force-unsafe-io",
            "--skip=essential/unlink", "--setup-hook=" + hook("mkdir", "-p", "$1/var/cache/apt/archives"),
            "--setup-hook=" + hook("sync-in", cache, "/var/cache/apt/archives/"),
            "--customize-hook=" + hook("sync-out", "/var/cache/apt/archives", cache)]


def make(codename, lines, architectures, start, hooks, log, output="/dev/null", fds=()):
    """One mmdebstrap run: a root of CODENAME from the sources LINES for
    ARCHITECTURES (the first the host's), begun by the options START
    (installing(), or a kept root's), through HOOKS (the customize hooks, in
    order), its output in LOG, passing on the open files FDS. The root goes
    to OUTPUT: by default, nothing of it is left afterwards; a tarball keeps
    its package lists."""
    command = ["mmdebstrap", "--mode=unshare", f"--architectures={','.join(architectures)}", *start]
    command += [f"--customize-hook={step}" for step in hooks]
    if output != "/dev/null":
        command += ["--format=tar", "--skip=cleanup/apt/lists"]
    command += [codename, output, *lines]
    room = scratch()
    made_passable(room)
    return util.logged(command, log, pass_fds=fds, env=dict(os.environ, TMPDIR=room))


def apt_words(log, limit=30):
    """What apt, dpkg and mmdebstrap said of a failure, from LOG: their
    error and warning lines, or the end of the log."""
    with open(log, "rb") as stream:
        lines = stream.read().decode(errors="replace").splitlines()
    said = [line for line in lines if re.match(r"(E|W|Err):|dpkg(-deb)?: (error|warning)", line)]
    return "\n".join((said or lines)[-limit:])


def main(_name, args):
    """mirrors CODENAME: the sources lines that a root of CODENAME is made from."""
    if len(args) != 1 or not re.fullmatch(r"[a-z]+", args[0]):
        raise util.Stop("usage: scripts/release-tool mirrors CODENAME")
    print("\n".join(mirrors(args[0])))
    return util.OK


def scratch_apt(folder, sources, architectures, trusted=None):
    """apt-get's options for a configuration of its own in FOLDER, with no
    state, configuration or source but SOURCES (sources lines, written
    there) for ARCHITECTURES, trusting the keyring TRUSTED alone where
    given, or this machine's trusted keys; for any user, with no lock. Its
    lists and package cache stay for the next run in FOLDER: apt fetches
    only what the mirrors changed since, and rebuilds the cache only then."""
    for sub in ("lists/partial", "archives/partial", "parts"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    # Rewritten only when they change: apt takes a newer file for a change,
    # and would build its package cache again.
    unchanged(os.path.join(folder, "status"), "")
    unchanged(os.path.join(folder, "sources.list"), "".join(line + "\n" for line in sources))
    parts = os.path.join(folder, "parts")
    options = {"Dir::State::Lists": os.path.join(folder, "lists"), "Dir::State::status": os.path.join(folder, "status"),
               "Dir::Cache": folder, "Dir::Cache::archives": os.path.join(folder, "archives"),
               "Dir::Cache::pkgcache": os.path.join(folder, "pkgcache.bin"),
               "Dir::Cache::srcpkgcache": os.path.join(folder, "srcpkgcache.bin"),
               "Dir::Etc::SourceList": os.path.join(folder, "sources.list"), "Dir::Etc::SourceParts": parts,
               "Dir::Etc::Parts": parts, "Dir::Etc::Preferences": "/dev/null", "Dir::Etc::PreferencesParts": parts,
               "Acquire::Languages": "none", "Debug::NoLocking": "true", "APT::Architecture": architectures[0]}
    if trusted is not None:
        options.update({"Dir::Etc::Trusted": "/dev/null", "Dir::Etc::TrustedParts": parts})
    if os.geteuid() == 0:
        options["APT::Sandbox::User"] = "root"
    words = ["-qq"] + [word for name, value in options.items() for word in ("-o", f"{name}={value}")]
    return words + [word for arch in architectures for word in ("-o", f"APT::Architectures::={arch}")]


def unchanged(path, text):
    """Writes TEXT to PATH unless PATH holds it already."""
    with contextlib.suppress(FileNotFoundError, UnicodeDecodeError):
        with open(path, encoding="utf-8") as stream:
            if stream.read() == text:
                return
    util.write_whole(path, text)
