"""Copies of the release's APT repository and release folder, each changed in one way that its users' apt or
scripts/check-signed must refuse (tampered), and the texts and server that the apt and keys stages give apt.
The kinds of copy, of a repository or release folder SOURCE (ARGUMENT, where the kind takes one):

  other-key KEY      the repository's InRelease signed by another KEY alone
  signed-index       its signed index (InRelease) changed after signing
  packages           a changed Packages.gz
  deb                one byte of the amd64 package changed, its size kept
  wrong-keyring FILE the keyring of another key (FILE) served
  resummed KEY       a release whose SHA256SUMS, signed again by KEY, gives
                     its amd64 package another sum
  changed-deb        a release with one byte of its amd64 package changed

and offers: a copy of the repository that also offers a higher version of one of Debian's packages."""
import glob
import gzip
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "scripts"))
from release_tool import aptrepo, docblocks, keyring, signing, sums  # noqa: E402
from release_tool import sources as apt_sources  # noqa: E402

SUITE = os.path.join("dists", aptrepo.SUITE)
INDEX = os.path.join(SUITE, "main", "binary-amd64")
# Where in a package the changed byte is: inside its first member, whatever its size.
CHANGED_AT = 200


def read(path):
    with open(path, "rb") as stream:
        return stream.read()


def write(path, data):
    with open(path, "wb") as stream:
        stream.write(data)


def edit(path, old, new):
    """Replaces the lines OLD (bytes, a whole line) of the file PATH by NEW."""
    data = read(path)
    changed, made = re.subn(rb"^" + re.escape(old) + rb"$", new, data, flags=re.M)
    if not made:
        raise SystemExit(f"ci: no line {old.decode()} in {path}")
    write(path, changed)


def only(pattern):
    """The one file that the glob PATTERN names."""
    found = glob.glob(pattern)
    if len(found) != 1:
        raise SystemExit(f"ci: {len(found)} files are {pattern}, not one")
    return found[0]


def amd64_package(folder):
    """The amd64 package of the program in FOLDER, a release or a repository."""
    pool = os.path.join(folder, "pool", "main", "p", "program")
    return only(os.path.join(glob.escape(pool if os.path.isdir(pool) else folder), "program_*_amd64.deb"))


def change_byte(path, at=CHANGED_AT):
    """Changes the byte of the file PATH at AT, keeping its size."""
    with open(path, "r+b") as stream:
        stream.seek(at)
        old = stream.read(1)
        if not old:
            raise SystemExit(f"ci: {path} has no byte {at}")
        stream.seek(at)
        stream.write(b"Y" if old == b"X" else b"X")


# Each copy of the repository changes one file alone, so that a check that
# reads another file than apt does passes it: InRelease (which apt reads
# first, Release and Release.gpg left as they were), Packages.gz (which apt
# reads rather than Packages), a package.
def other_key(copy, key):
    suite = os.path.join(copy, SUITE)
    os.remove(os.path.join(suite, "InRelease"))
    signing.clearsign([key], os.path.join(suite, "InRelease"), os.path.join(suite, "Release"))


def signed_index(copy, _argument):
    edit(os.path.join(copy, SUITE, "InRelease"), b"Label: program", b"Label: program2")


def packages(copy, _argument):
    """Changes Packages.gz alone, which apt reads rather than Packages."""
    path = os.path.join(copy, INDEX, "Packages.gz")
    text = gzip.decompress(read(path))
    changed = text.replace(b"\nPriority: optional\n", b"\nPriority: required\n")
    if changed == text:
        raise SystemExit(f"ci: no line Priority: optional in {path}")
    write(path, gzip.compress(changed, 9, mtime=0))


def wrong_keyring(copy, path):
    shutil.copyfile(path, os.path.join(copy, keyring.KEYRING))


def resummed(copy, key):
    """Changes a byte of the amd64 package of the release COPY and writes its SHA256SUMS again, signed by
    KEY: the repository made from the release then carries the package with another sum."""
    resummed_sums(copy)
    path = os.path.join(copy, sums.NAME)
    signing.detach_sign([key], path + ".sig", path)


def resummed_sums(copy):
    change_byte(amd64_package(copy))
    path = os.path.join(copy, sums.NAME)
    write(path, sums.text_of(copy, sums.by_name(path)).encode("ascii"))


KINDS = {
    "other-key": other_key,
    "signed-index": signed_index,
    "packages": packages,
    "deb": lambda copy, _: change_byte(amd64_package(copy)),
    "wrong-keyring": wrong_keyring,
    "resummed": resummed,
    "changed-deb": lambda copy, _: change_byte(amd64_package(copy)),
}


def tampered(kind, source, target, argument=None):
    """Makes TARGET, a copy of SOURCE (its links kept as links) changed as KIND."""
    shutil.copytree(source, target, symlinks=True)
    KINDS[kind](target, argument)


def control(package):
    """The control file of PACKAGE 99, a package of nothing."""
    return (f"Package: {package}\nVersion: 99\nArchitecture: all\nMaintainer: ci <ci@program.invalid>\n"
            "Description: a higher version of one of Debian's packages\n")


def offers(site, target, key, package):
    """Makes TARGET, made whole under another name first."""
    making = os.path.join(os.path.dirname(target), "." + os.path.basename(target))
    shutil.rmtree(making, ignore_errors=True)
    with tempfile.TemporaryDirectory() as scratch:
        os.makedirs(os.path.join(scratch, "deb", "DEBIAN"))
        with open(os.path.join(scratch, "deb", "DEBIAN", "control"), "w", encoding="utf-8") as stream:
            stream.write(control(package))
        shutil.copytree(os.path.join(site, "first"), making, symlinks=True)
        pool = os.path.join(making, "pool", "main", package[0], package)
        os.makedirs(pool)
        subprocess.run(["dpkg-deb", "--root-owner-group", "-b", os.path.join(scratch, "deb"),
                        os.path.join(pool, f"{package}_99_all.deb")], stdout=subprocess.DEVNULL, check=True)
        shutil.copytree(os.path.join(site, "release"), os.path.join(scratch, "release"), symlinks=True)
        subprocess.run([os.path.join(TOP, "scripts", "repository"), os.path.join(scratch, "release")],
                       env=dict(os.environ, PROGRAM_REPOSITORY=making, PROGRAM_SIGNING_KEY=key),
                       stdout=subprocess.DEVNULL, check=True)
    os.rename(making, target)


def part(text, address, fingerprints, without_keyring_package=False):
    """The README's part on apt, TEXT, with the repository at ADDRESS and
    FINGERPRINTS as the published ones."""
    if not re.search(r"^fingerprints=", text, re.M):
        raise SystemExit("ci: the README's part on apt sets no fingerprints")
    if without_keyring_package:
        text = text.replace("install -y program program-archive-keyring", "install -y program", 1)
    # Several fingerprints are one value: with_values quotes a value of more than one word.
    return docblocks.with_values(text, {"repository": address, "fingerprints": fingerprints})


def sources(address):
    """An entry for apt's sources, as the README writes it, at ADDRESS."""
    return apt_sources.format_deb822([apt_sources.Entry(("deb",), (address,), ("stable",), ("main",),
                                                        {"signed-by": f"/usr/share/keyrings/{keyring.KEYRING}"})])


def moved(text, name):
    """The entry for apt's sources TEXT moved to the folder NAME beside its own."""
    entries = apt_sources.deb822(text)
    # Read back as written, it is one entry with one address, and no field twice.
    if len(entries) != 1 or len(entries[0].uris) != 1 or apt_sources.format_deb822(entries) != text:
        raise SystemExit("ci: the entry for apt's sources is not one entry of one address")
    address = entries[0].uris[0].rstrip("/").rpartition("/")[0]
    return apt_sources.format_deb822([entries[0]._replace(uris=(f"{address}/{name}",))])


def nginx(root, work, port):
    """nginx's settings to serve ROOT at PORT of 127.0.0.1, its files in WORK."""
    return (f"user root;\ndaemon on;\npid {work}/nginx.pid;\nerror_log {work}/nginx.log;\nevents {{}}\n"
            f"http {{\n    access_log off;\n    server {{\n        listen 127.0.0.1:{port};\n        root {root};\n"
            "    }\n}\n")


def published(log):
    """The fingerprints that scripts/repository printed in LOG (its output), sorted, on one line."""
    return " ".join(sorted(re.findall(r"^  ([0-9A-F]{40}(?:[0-9A-F]{24})?)$", log, re.M)))


def written_part(path, address, fingerprints, folder, without_keyring_package=False):
    """Writes into FOLDER, under the name of the file PATH, the README's part on apt in PATH (part)."""
    with open(path, encoding="utf-8") as stream:
        text = part(stream.read(), address, fingerprints, without_keyring_package)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, os.path.basename(path)), "w", encoding="utf-8") as stream:
        stream.write(text)


def moved_file(path, name):
    """The entry for apt's sources in the file PATH moved to the folder NAME beside its own."""
    with open(path, encoding="utf-8") as stream:
        text = moved(stream.read(), name)
    with open(path, "w", encoding="utf-8") as stream:
        stream.write(text)


def served(root, work):
    """The address at which nginx, started here, serves the folder ROOT on a port of its own of 127.0.0.1,
    its files in WORK (its process's id in WORK/nginx.pid)."""
    port = random.randrange(20000, 40000)
    with open(os.path.join(work, "nginx.conf"), "w", encoding="utf-8") as stream:
        stream.write(nginx(root, work, port))
    subprocess.run(["nginx", "-c", os.path.join(work, "nginx.conf"), "-p", work], check=True)
    return f"http://127.0.0.1:{port}"


def stop_serving(work):
    """Stops the nginx that served from WORK, where it started."""
    pid = os.path.join(work, "nginx.pid")
    if os.path.isfile(pid):
        with open(pid, encoding="ascii") as stream:
            os.kill(int(stream.read()), signal.SIGTERM)
