"""scripts/repository DIST: adds the Debian packages of the release in DIST
(or of a folder of packages alone, with SOURCE_DATE_EPOCH set) to the APT
repository kept in the folder that PROGRAM_REPOSITORY names, and signs it
and the release. One suite, "stable" (Debian 12 and 13 both install the
package), component main, an index for each architecture that has a
package; the packages of earlier releases stay in the pool, installable by
version, and a version's package may not change. The index files are
apt-ftparchive's, with their entries in a fixed order, compressed without
a name or time stamp and dated from the release's SOURCE_DATE_EPOCH (no
Valid-Until), so that the same packages and the same repository to start
from give the same bytes, but for the signatures.

PROGRAM_SIGNING_KEY names the maintainer's OpenPGP signing keys by their
fingerprints, separated by spaces, in the builder's keyring (GNUPGHOME as
usual); each must be one of the public keys published in the source tree
(keys/<fingerprint>.asc, or the folder that PROGRAM_KEYS names). With them
the repository gets InRelease and Release.gpg, signed by each, and the
keyring package of the published keys (scripts/keyring-package) in the
release's version; DIST gets SHA256SUMS.sig, a detached signature of
SHA256SUMS; both get the package's keyring as program-archive-keyring.pgp,
whose fingerprints it prints, one a line behind two spaces. Without them,
nothing is signed, and it says so. Nothing here decides what a user's apt
trusts: the entry for apt's sources is text that users write from the
README, and the keyring's fingerprints are published apart from the
repository."""
import contextlib
import filecmp
import glob
import hashlib
import io
import os
import re
import shutil
import time

from . import keyring, project, record, signing, sums, util

TOOL = "repository"
SUITE = "stable"
USAGE = "usage: scripts/repository DIST"
RELEASE = "APT::FTPArchive::Release"


def ordered_packages(data):
    """A Packages file (bytes) with its paragraphs in a fixed order: that of
    their text, byte by byte, each line compared as a whole before the next
    (by package name, then architecture, then version, as apt-ftparchive
    writes its fields), each paragraph followed by an empty line."""
    paragraphs = [paragraph for paragraph in re.split(rb"\n\n+", data.strip(b"\n")) if paragraph]
    paragraphs.sort(key=lambda paragraph: paragraph.replace(b"\n", b"\x01"))
    return b"".join(paragraph + b"\n\n" for paragraph in paragraphs)


def ordered_release(data):
    """A Release file (bytes) with the lines of each of its checksum lists
    (those that begin with a space) sorted, byte by byte."""
    lines = data.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    out, listed = [], []
    for line in lines + [None]:
        if line is not None and line.startswith(b" "):
            listed.append(line)
            continue
        out += sorted(listed)
        listed = []
        if line is not None:
            out.append(line)
    return b"".join(line + b"\n" for line in out)


def release_date(epoch):
    """EPOCH as a Release file's Date field gives it."""
    return time.strftime("%a, %d %b %Y %H:%M:%S UTC", time.gmtime(epoch))


def epoch_of(dist, environ):
    """SOURCE_DATE_EPOCH, or the one that DIST's record gives."""
    if environ.get("SOURCE_DATE_EPOCH"):
        value = environ["SOURCE_DATE_EPOCH"]
    else:
        records = sorted(glob.glob(os.path.join(glob.escape(dist), "program-*.record")), key=os.fsencode)
        if not records:
            raise util.Refused(f"{dist} holds no record program-<version>.record, and SOURCE_DATE_EPOCH is not set")
        found = []
        for path in records:
            with open(path, encoding="utf-8", errors="replace") as stream:
                found.append(record.epoch_of(stream.read()))
        value = "\n".join(epoch for epoch in found if epoch is not None)
    if not value.isdigit():
        raise util.Refused(f"SOURCE_DATE_EPOCH, or the record's Source-Date-Epoch, is not a number of seconds: {value}")
    return int(value)


def write(path, data):
    with open(path, "wb") as stream:
        stream.write(data)


def copy_new(source, target):
    """Copies SOURCE to the new file TARGET, with SOURCE's mode as the umask leaves it."""
    mode = os.stat(source).st_mode & 0o777
    with open(source, "rb") as stream, os.fdopen(os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode),
                                                 "wb") as copy:
        shutil.copyfileobj(stream, copy)


def add_packages(repo, packages):
    """Adds PACKAGES to the pool in REPO/.next, each in
    pool/main/p/<its name>/, refusing one that the pool holds already
    with other bytes."""
    for package in packages:
        name = os.path.basename(package)
        folder = os.path.join("pool/main/p", name.split("_", 1)[0])
        os.makedirs(os.path.join(repo, ".next", folder), exist_ok=True)
        kept = os.path.join(repo, folder, name)
        if not os.path.isfile(kept):
            copy_new(package, os.path.join(repo, ".next", folder, name))
        elif not filecmp.cmp(package, kept, shallow=False):
            raise util.Refused(f"the repository holds another {name}; a version's package may not change")


def architectures(next_):
    """The architectures of the packages in the pool of NEXT_, but all,
    sorted: of each name that ends in .deb, what follows the path's last
    underscore (the path itself where it has none)."""
    found = set()
    for folder, folders, files in os.walk(os.path.join(next_, "pool")):
        for name in folders + files:
            if name.endswith(".deb"):
                path = os.path.relpath(os.path.join(folder, name), next_)
                match = re.fullmatch(r".*_([^_]*)\.deb", path)
                found.add(match.group(1) if match else path)
    found.discard("all")
    return sorted(found, key=os.fsencode)


def write_indexes(next_, arches, epoch):
    """Writes the index of each architecture of ARCHES and the suite's
    Release into NEXT_ (the next repository), from its pool."""
    for arch in arches:
        index = os.path.join(next_, f"dists/{SUITE}/main/binary-{arch}")
        os.makedirs(index, exist_ok=True)
        # Each architecture's index lists the packages for all of them too.
        listed = util.run_shown(["apt-ftparchive", "--arch", arch, "packages", "pool"], "apt-ftparchive packages",
                                capture=True, cwd=next_)
        packages = ordered_packages(listed)
        write(os.path.join(index, "Packages"), packages)
        write(os.path.join(index, "Packages.gz"),
              util.run_shown(["gzip", "-9n"], "compressing Packages", capture=True, input=packages))
    fields = {"Origin": "program", "Label": "program", "Suite": SUITE, "Codename": SUITE,
              "Architectures": " ".join(arches), "Components": "main",
              "Description": "program's packages for Debian 12 and later", "Date": release_date(epoch)}
    command = ["apt-ftparchive"]
    for field, value in fields.items():
        command += ["-o", f"{RELEASE}::{field}={value}"]
    release = util.run_shown(command + ["release", f"dists/{SUITE}"], "apt-ftparchive release", capture=True,
                             cwd=next_)
    suite = os.path.join(next_, "dists", SUITE)
    write(os.path.join(suite, "Release.new"), ordered_release(release))
    os.replace(os.path.join(suite, "Release.new"), os.path.join(suite, "Release"))


def publish(repo):
    """Publishes REPO/.next: the new packages, each whole under its own name,
    then the index that lists them, by replacing the link dists/stable to
    the folder that holds it. A repository from before the link has its
    folder moved aside first."""
    for package in sorted(glob.glob(os.path.join(glob.escape(repo), ".next/pool/main/p/*/*.deb"))):
        target = os.path.join(repo, os.path.relpath(package, os.path.join(repo, ".next")))
        if not os.path.exists(target):
            os.makedirs(os.path.dirname(target), exist_ok=True)
            os.rename(package, target)
    dists = os.path.join(repo, "dists")
    index = index_name(os.path.join(repo, ".next/dists", SUITE), dists)
    # A folder of that name is whole (each is renamed into place whole) and
    # holds the same index: it stays, as clients may be reading it.
    if not os.path.isdir(os.path.join(dists, index)):
        os.rename(os.path.join(repo, ".next/dists", SUITE), os.path.join(dists, index))
    current = os.path.join(dists, SUITE)
    before = os.readlink(current) if os.path.islink(current) else None
    if os.path.isdir(current) and not os.path.islink(current):
        before = f".{SUITE}-before"
        shutil.rmtree(os.path.join(dists, before), ignore_errors=True)
        os.rename(current, os.path.join(dists, before))
    link = os.path.join(dists, f".{SUITE}.link")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(index, link)
    os.replace(link, current)
    if before != index:
        for name in old_indexes(os.listdir(dists), index, before):
            path = os.path.join(dists, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
    # An entry for apt's sources, which earlier releases published, is no
    # longer served: users write it from the README.
    remove(os.path.join(repo, "program.sources"))


def index_name(suite, dists):
    """The name, in the folder DISTS, of the folder of the index in the
    folder SUITE: by its Release, so that the same index is named alike
    wherever it is made; but where DISTS holds a folder of that name whose
    signatures differ (the same index signed again, by another key, say), by
    its Release and signatures, so that each signing gets a folder of its
    own and the one that clients may be reading stays."""
    with open(os.path.join(suite, "Release"), "rb") as stream:
        index = hashlib.sha256(stream.read())
    name = f".{SUITE}-{index.hexdigest()[:16]}"
    there = os.path.join(dists, name)
    if not os.path.isdir(there) or signatures(there) == signatures(suite):
        return name
    for signature in signatures(suite):
        # Each with its length, so that no signature (an unsigned index) names another folder too.
        index.update(len(signature).to_bytes(8, "big") + signature)
    return f".{SUITE}-{index.hexdigest()[:16]}"


def signatures(suite):
    """The signatures of the index in the folder SUITE, as bytes (empty where it is unsigned)."""
    found = []
    for name in ("InRelease", "Release.gpg"):
        path = os.path.join(suite, name)
        with open(path, "rb") if os.path.isfile(path) else contextlib.nullcontext(io.BytesIO()) as stream:
            found.append(stream.read())
    return found


def old_indexes(names, index, before):
    """Of the folder dists' NAMES, the old indexes that may go: all but the
    one published now, INDEX, and the one BEFORE it, which a client that
    began its update then may still be reading."""
    return sorted(name for name in names if name.startswith(f".{SUITE}-") and name not in (index, before))


def remove(path):
    if os.path.lexists(path):
        os.remove(path)


def signed_keyring(repo, dist, packages, keys, epoch):
    """Builds the keyring package of the keys published in the source tree
    into REPO/.next/new, in the version of the release's PACKAGES, and
    writes its keyring into REPO/.next; every one of KEYS must be among
    them. Returns the package's path."""
    versions = sorted({os.path.basename(package).split("_")[1] for package in packages}, key=os.fsencode)
    if len(versions) != 1:
        raise util.Refused(f"{dist} holds packages of several versions")
    new = os.path.join(repo, ".next/new")
    os.mkdir(new)
    try:
        package, published, keys_ = keyring.build(new, versions[0], keyring.keys_folder(), epoch)
    except util.Stop as stop:
        stop.tool = stop.tool or "keyring-package"
        raise
    among_published(keys, published)
    write(os.path.join(repo, ".next", keyring.KEYRING), keys_)
    return package


def among_published(keys, published):
    """Refused where one of KEYS is not among the PUBLISHED fingerprints."""
    for key in keys:
        if key not in published:
            raise util.Refused(f"the signing key {key} is not among the published keys (keys/<fingerprint>.asc),"
                               " so users' keyrings would not hold it")


def sign(next_, dist, keys):
    suite = os.path.join(next_, "dists", SUITE)
    signing.clearsign(keys, os.path.join(suite, "InRelease"), os.path.join(suite, "Release"))
    signing.detach_sign(keys, os.path.join(suite, "Release.gpg"), os.path.join(suite, "Release"), armor=True)
    if os.path.isfile(os.path.join(dist, sums.NAME)):
        signing.detach_sign(keys, os.path.join(next_, "SHA256SUMS.sig"), os.path.join(dist, sums.NAME))


def update(named, dist, keys, epoch):
    """Adds the packages in DIST to the repository in the folder NAMED (as
    PROGRAM_REPOSITORY gives it), signed with KEYS where there are any, and
    publishes it in one step."""
    repo = os.path.join(project.TOP, named)
    os.makedirs(os.path.join(repo, "pool"), exist_ok=True)
    os.makedirs(os.path.join(repo, "dists"), exist_ok=True)
    # The next state of the repository is made in .next beside the published
    # one, and published in one step at the end: until then users see the
    # last good repository, and a run that fails or is stopped leaves it as
    # it was.
    next_ = os.path.join(repo, ".next")
    shutil.rmtree(next_, ignore_errors=True)
    try:
        os.makedirs(os.path.join(next_, "dists"))
        shutil.copytree(os.path.join(repo, "pool"), os.path.join(next_, "pool"), symlinks=True, copy_function=os.link)
        packages = sorted(glob.glob(os.path.join(glob.escape(dist), "program_*_*.deb")), key=os.fsencode)
        if not packages or not os.path.isfile(packages[0]):
            raise util.Refused(f"{dist} holds no package program_<version>_<arch>.deb")
        if keys:
            packages.append(signed_keyring(repo, dist, packages, keys, epoch))
        add_packages(repo, packages)
        write_indexes(next_, architectures(next_), epoch)
        if keys:
            sign(next_, dist, keys)
        publish(repo)
        pgp = os.path.join(repo, keyring.KEYRING)
        if not keys:
            for path in (pgp, os.path.join(dist, "SHA256SUMS.sig"), os.path.join(dist, keyring.KEYRING)):
                remove(path)
            util.say(TOOL, "no PROGRAM_SIGNING_KEY: the repository and SHA256SUMS are unsigned")
            return
        os.replace(os.path.join(next_, keyring.KEYRING), pgp)
        if os.path.isfile(os.path.join(next_, "SHA256SUMS.sig")):
            os.replace(os.path.join(next_, "SHA256SUMS.sig"), os.path.join(dist, "SHA256SUMS.sig"))
            copy = os.path.join(dist, keyring.KEYRING + ".new")
            remove(copy)
            copy_new(pgp, copy)
            os.replace(copy, os.path.join(dist, keyring.KEYRING))
    finally:
        shutil.rmtree(next_, ignore_errors=True)
    util.say(TOOL, f"{named} signed with {' '.join(keys)}")
    util.say(TOOL, f"the fingerprints of {keyring.KEYRING}, to publish as SECURITY.md says (the README's"
             " fingerprints line):")
    for fingerprint in signing.fingerprints(signing.listing(pgp)):
        print(f"  {fingerprint}", flush=True)


def main(_name, args):
    if len(args) != 1:
        raise util.Stop(USAGE)
    os.environ["LC_ALL"] = "C"
    dist = os.path.realpath(os.path.join(project.TOP, args[0]))
    named = os.environ.get("PROGRAM_REPOSITORY", "")
    if not named:
        raise util.Stop("PROGRAM_REPOSITORY names the folder of the repository", util.DIFFERS)
    keys = signing.signing_keys(os.environ.get(signing.SETTING, ""))
    update(named, dist, keys, epoch_of(dist, os.environ))
    return util.OK
