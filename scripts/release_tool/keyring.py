"""scripts/keyring-package OUT VERSION: builds
program-archive-keyring_VERSION_all.deb into the folder OUT: the project's
public signing keys, each an armored file <fingerprint>.asc in keys/ (or in
the folder that PROGRAM_KEYS names), as one OpenPGP keyring at
/usr/share/keyrings/program-archive-keyring.pgp, the file that users' apt
entry for the repository names in Signed-By. Installed through apt, the
package takes that file over from the copy put there by hand, and brings
each new key to users before the repository is signed with it. Prints the
keyring's fingerprints, one a line. Its bytes depend only on the keys,
VERSION and SOURCE_DATE_EPOCH (required). Refuses (status 2) a key file
that holds anything but one public key under its own fingerprint, and an
empty folder."""
import glob
import os
import subprocess
import tempfile
import time

from . import copyright, project, signing, util

NAME = "program-archive-keyring"
KEYRING = f"{NAME}.pgp"
USAGE = "usage: scripts/keyring-package OUT VERSION"
DESCRIPTION = """\
Description: OpenPGP keys of program's APT repository
 The public keys that sign program's APT repository and its releases, as
 the keyring that the repository's entry for apt names. Installed from the
 repository, it brings each new key before the repository is signed with it.
"""


def keys_folder(environ=os.environ):
    """The folder of the published keys: PROGRAM_KEYS, or keys/, from the top of the tree."""
    return os.path.realpath(os.path.join(project.TOP, environ.get("PROGRAM_KEYS") or "keys"))


def key_files(folder):
    """FOLDER's files <fingerprint>.asc, in the order of their names' bytes."""
    files = sorted(glob.glob(os.path.join(glob.escape(folder), "*.asc")), key=os.fsencode)
    if not files or not all(os.path.isfile(path) for path in files):
        raise util.Refused(f"{folder} holds no public key (<fingerprint>.asc)")
    return files


def public_key(path, scratch):
    """The key in the armored file PATH, as binary OpenPGP data, where it is
    one public key whose fingerprint is the file's name; Refused where not."""
    file = os.path.basename(path)
    fingerprint = file[:-len(".asc")]
    key = os.path.join(scratch, "key")
    with open(path, "rb") as stream:
        dearmored = subprocess.run(["gpg", "--dearmor"], stdin=stream, stdout=subprocess.PIPE)
    with open(key, "wb") as stream:
        stream.write(dearmored.stdout)
    # One primary key, public, under the file's own name.
    lines = signing.listing(key, quiet=True) if dearmored.returncode == 0 else []
    kinds = "".join(f"{fields[0]} " for fields in lines if fields[0] in ("pub", "sec"))
    listed = kinds + next((found for found in signing.fingerprints(lines) if found), "")
    if listed != f"pub {fingerprint}":
        raise util.Refused(f"{file} is not one public key with that fingerprint (it holds: {listed or 'nothing'})")
    packets = subprocess.run(["gpg", "--list-packets", key], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL).stdout
    if any(line.startswith(b":secret") for line in packets.split(b"\n")):
        raise util.Refused(f"{file} holds a secret key")
    return dearmored.stdout


def keyring_of(folder, scratch):
    """The keyring of the keys in FOLDER (bytes), and their fingerprints, in
    the order of their files; SCRATCH is a folder for the work."""
    keyring, fingerprints = b"", []
    for path in key_files(folder):
        keyring += public_key(path, scratch)
        fingerprints.append(os.path.basename(path)[:-len(".asc")])
    return keyring, fingerprints


def rfc2822(epoch):
    """EPOCH as `date -u -R` writes it."""
    return time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(epoch))


def changelog_text(version, fingerprints, maintainer, epoch):
    return (f"{NAME} ({version}) unstable; urgency=medium\n\n  * The signing keys, by fingerprint:\n"
            + "".join(f"    {fingerprint}\n" for fingerprint in fingerprints)
            + f"\n -- {maintainer}  {rfc2822(epoch)}\n")


def maintainer():
    import addresses  # scripts/addresses.py, beside the release tool
    return addresses.read(project.TOP)["maintainer"]


def normalise(tree, epoch):
    """Gives every file of TREE the modes of `chmod -R u+rwX,go+rX,go-w` and the time EPOCH."""
    paths = [tree]
    for folder, folders, files in os.walk(tree):
        paths += [os.path.join(folder, name) for name in sorted(folders + files)]
    for path in paths:
        mode = os.lstat(path).st_mode
        if os.path.islink(path):
            continue
        executable = os.path.isdir(path) or mode & 0o111
        os.chmod(path, ((mode & 0o7777) | 0o644 | (0o111 if executable else 0)) & ~0o022)
    for path in paths:
        os.utime(path, (epoch, epoch), follow_symlinks=False)


def build(out, version, folder, epoch):
    """Builds the package of the keys in FOLDER, in VERSION and dated EPOCH,
    into the folder OUT. Returns its path, the keys' fingerprints and the
    keyring's bytes."""
    with tempfile.TemporaryDirectory() as work:
        tree = os.path.join(work, NAME)
        doc = os.path.join(tree, "usr/share/doc", NAME)
        for made in ("DEBIAN", "usr/share/keyrings", f"usr/share/doc/{NAME}"):
            os.makedirs(os.path.join(tree, made))
        keyring, fingerprints = keyring_of(folder, work)
        with open(os.path.join(tree, "usr/share/keyrings", KEYRING), "wb") as stream:
            stream.write(keyring)
        with open(os.path.join(project.TOP, "LICENSE"), encoding="utf-8", newline="") as stream:
            license_text = stream.read()
        with open(os.path.join(doc, "copyright"), "w", encoding="utf-8", newline="") as stream:
            stream.write(copyright.text(license_text))
        who = maintainer()
        changelog = changelog_text(version, fingerprints, who, epoch).encode()
        with open(os.path.join(doc, "changelog.gz"), "wb") as stream:
            stream.write(util.run_shown(["gzip", "-9n"], "compressing the changelog", capture=True, input=changelog))
        du = util.run_shown(["du", "-sk", "--apparent-size", os.path.join(tree, "usr")], "measuring the package",
                            capture=True, stdin=subprocess.DEVNULL)
        size = du.split(b"\t")[0].decode()
        with open(os.path.join(tree, "DEBIAN/control"), "w", encoding="utf-8") as stream:
            stream.write(f"Package: {NAME}\nVersion: {version}\nArchitecture: all\nMulti-Arch: foreign\n"
                         f"Maintainer: {who}\nInstalled-Size: {size}\n"
                         f"Section: misc\nPriority: optional\n{DESCRIPTION}")
        normalise(tree, epoch)
        package = os.path.join(out, f"{NAME}_{version}_all.deb")
        util.run_shown(["dpkg-deb", "--root-owner-group", "-Zgzip", "--build", tree, package],
                       "building the keyring package", stdout=subprocess.DEVNULL,
                       env=dict(os.environ, SOURCE_DATE_EPOCH=str(epoch)), umask=0o022)
    return package, fingerprints, keyring


def epoch_of(environ):
    """SOURCE_DATE_EPOCH, which dates the package."""
    value = environ.get("SOURCE_DATE_EPOCH", "")
    if not value:
        raise util.Stop("SOURCE_DATE_EPOCH dates the package", util.DIFFERS)
    if not value.isdigit():
        raise util.Stop("SOURCE_DATE_EPOCH is not a number of seconds", util.DIFFERS)
    return int(value)


def main(_name, args):
    if len(args) != 2:
        raise util.Stop(USAGE)
    os.environ["LC_ALL"] = "C"
    out = os.path.realpath(args[0])
    _, fingerprints, _ = build(out, args[1], keys_folder(), epoch_of(os.environ))
    print("\n".join(fingerprints))
    return util.OK
