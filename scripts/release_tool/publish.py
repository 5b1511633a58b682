"""scripts/publish [--check] DIR: signs the release that scripts/release
built, unsigned, in DIR and publishes it in the site folder that
PROGRAM_SITE names, with the keys that PROGRAM_SIGNING_KEY names: its
packages go into the site's APT repository, apt/, signed, with the keyring
package (scripts/repository), then its files, SHA256SUMS.sig and the
keyring into releases/<version>/, whole or not at all. Run again after a
failure at any point, it finishes what was left; run again after it
published the same files, it says so. A version published with other files
is refused: a published version never changes.

Every refusal comes before anything is signed or written, and --check makes
them all and stops there (it may make the site folder): the signing keys
(each one of the published keys in keys/, its secret key in this user's
GnuPG home, and able to sign now: gpg's agent asks for the passphrase
here), the site folder (made where absent, this user's to write), the
project's addresses (none a placeholder under .invalid), the README's
fingerprints= line (the fingerprints of the keyring that the release
publishes), and the version's packages and keyring package against those
that the repository holds. scripts/release makes the same refusals before
it builds, where PROGRAM_SITE is set."""
import glob
import os
import pwd
import re
import shlex
import shutil
import tempfile

from . import aptrepo, docblocks, keyring, project, record, signing, sums, util

TOOL = "publish"
USAGE = "usage: scripts/publish [--check] DIR"
SITE = "PROGRAM_SITE"


def user():
    return pwd.getpwuid(os.geteuid()).pw_name


def site_folder(environ=os.environ):
    """The site folder that PROGRAM_SITE names, absolute."""
    site = environ.get(SITE, "")
    if not site:
        raise util.Refused(f"{SITE} names the folder to publish in (it holds apt/ and releases/): set it, and "
                           f"{signing.SETTING} to your signing key's fingerprint")
    return os.path.abspath(site)


def signing_keys(environ=os.environ):
    """The fingerprints that PROGRAM_SIGNING_KEY names; Refused where none."""
    keys = signing.signing_keys(environ.get(signing.SETTING, ""))
    if not keys:
        raise util.Refused(f"{signing.SETTING} names no key, and a published release is signed: set it to your "
                           "signing key's fingerprint (gpg --list-secret-keys shows it)")
    return keys


def writable_site(site):
    """Makes SITE where it is absent; Refused where it cannot, or where this
    user cannot write the folders that publishing writes."""
    who = user()
    try:
        os.makedirs(site, exist_ok=True)
    except OSError as error:
        raise util.Refused(f"the site folder {site} cannot be made ({error.strerror}): make it and give it to "
                           f"{who}, say with sudo install -d -o {who} {shlex.quote(site)}, and run this again")
    folders = [site, os.path.join(site, "releases")]
    for folder, subfolders, _ in os.walk(os.path.join(site, "apt")):
        folders += [folder] + [os.path.join(folder, name) for name in subfolders]
    for folder in folders:
        if os.path.lexists(folder) and not (os.path.isdir(folder) and os.access(folder, os.W_OK | os.X_OK)):
            raise util.Refused(f"{folder} is not a folder that {who} can write: give the site folder to {who}, say "
                               f"with sudo chown -R {who}: {shlex.quote(site)}, and run this again")


def placeholders():
    """The names of the project's addresses that are still placeholders under .invalid."""
    import addresses  # scripts/addresses.py, beside the release tool
    return [name for name, address in addresses.read(project.TOP).items() if re.search(r"\.invalid\b", address)]


def addresses_set():
    unset = placeholders()
    if unset:
        raise util.Refused(f"cmake/addresses.txt still gives placeholder addresses under .invalid ({', '.join(unset)}),"
                           " which a signed release would publish for good: set each in its row, run "
                           "scripts/addresses.py apply, commit both, and release again")


def keyring_fingerprints(keys, scratch):
    """The fingerprints that the keyring KEYS (bytes) holds, of every key and
    subkey, sorted, as the README's steps list them."""
    path = os.path.join(scratch, keyring.KEYRING)
    with open(path, "wb") as stream:
        stream.write(keys)
    return sorted(signing.fingerprints(signing.listing(path, quiet=True)))


def fingerprints_published(fingerprints):
    """Refused where the README's fingerprints= line is not FINGERPRINTS."""
    with open(os.path.join(project.TOP, "README.md"), encoding="utf-8") as stream:
        found = docblocks.values_of(stream.read(), "fingerprints")
    wanted = " ".join(fingerprints)
    if found != [wanted]:
        line = f"fingerprints={docblocks.written(wanted)}"
        raise util.Refused(f"the README's fingerprints= line gives {' '.join(found) or 'nothing'}, but the keyring "
                           f"that this release publishes (of keys/) holds {wanted}: write {line} there, commit it, "
                           "and release again")


def unchanged_packages(repo, packages):
    """Refused where the repository REPO holds one of PACKAGES with other bytes."""
    for package in packages:
        name = os.path.basename(package)
        held = os.path.join(repo, "pool/main/p", name.split("_", 1)[0], name)
        if os.path.isfile(held) and sums.sha256_of(held) != sums.sha256_of(package):
            raise util.Refused(f"the repository holds another {name}; a version's package may not change, and a new "
                               "release needs a new version")


def keyring_ready(site, version, epoch, keys, dist=None):
    """Every refusal of the keyring package and of the packages: each of
    KEYS published in keys/, the README's fingerprints those of its
    keyring, and the packages of VERSION (DIST's, and the keyring package
    dated EPOCH) not held by the repository with other bytes."""
    with tempfile.TemporaryDirectory() as scratch:
        try:
            package, published, keys_ = keyring.build(scratch, version, keyring.keys_folder(), epoch)
        except util.Stop as stop:
            stop.tool = stop.tool or "keyring-package"
            raise
        for key in keys:
            if key not in published:
                raise util.Refused(f"the signing key {key} is not among the published keys (keys/<fingerprint>.asc), "
                                   f"so users' keyrings would not hold it: export it there (gpg --armor --export "
                                   f"{key} >keys/{key}.asc), commit it, and release again")
        fingerprints_published(keyring_fingerprints(keys_, scratch))
        packages = [package] + (sorted(glob.glob(os.path.join(glob.escape(dist), "program_*_*.deb")))
                                if dist else [])
        unchanged_packages(os.path.join(site, "apt"), packages)


def ready(site, version, epoch, dist=None):
    """Every refusal that publishing VERSION (dated EPOCH, built in DIST
    where it is built already) in SITE makes, made before anything is
    built, signed or written, the test signature last, since it may ask for
    a passphrase. Returns the signing keys."""
    keys = signing_keys()
    writable_site(site)
    addresses_set()
    keyring_ready(site, version, epoch, keys, dist)
    signing.unlocked(keys)
    return keys


def built_release(dist):
    """The version of the release that scripts/release built in DIST, and
    its SHA256SUMS's text; Refused where DIST is not one, whole."""
    path = os.path.join(dist, sums.NAME)
    if not os.path.isfile(path):
        raise util.Refused(f"{dist} holds no SHA256SUMS: name the folder where scripts/release built the release")
    version, listed = sums.read(path)
    for digest, name in listed:
        file = os.path.join(dist, name)
        if not os.path.isfile(file) or sums.sha256_of(file) != digest:
            raise util.Refused(f"{dist}/{name} is not the file that its SHA256SUMS lists: build the release again "
                               "with scripts/release")
    with open(path, encoding="ascii") as stream:
        return version, stream.read()


def published_files(site, version, text):
    """Whether SITE's releases/VERSION holds the release whose SHA256SUMS is
    TEXT; Refused where it holds another."""
    folder = os.path.join(site, "releases", version)
    if not os.path.lexists(folder):
        return False
    try:
        with open(os.path.join(folder, sums.NAME), encoding="ascii") as stream:
            same = stream.read() == text
    except (OSError, UnicodeDecodeError):
        same = False
    if not same:
        raise util.Refused(f"{folder} holds version {version} with other files: a published version never "
                           "changes, and a new release needs a new version")
    return True


def published_commit(site, version):
    """The commit of the version VERSION published in SITE, or None where it is not published."""
    folder = os.path.join(site, "releases", version)
    if not os.path.lexists(folder):
        return None
    name = record.name_of(version)
    try:
        with open(os.path.join(folder, name), encoding="ascii") as stream:
            head, _ = record.parse(stream.read(), version, list(project.DEBIAN.values()),
                                   [target.arch for target in project.targets()])
    except (OSError, UnicodeDecodeError, util.Stop):
        raise util.Refused(f"{folder} is there, but its record {name} cannot be read: a published version never "
                           "changes, and a new release needs a new version")
    return head.commit


def release_folder(dist, site, version):
    """Puts the files of the release in DIST (those that SHA256SUMS lists,
    itself, its signature and the keyring) into SITE/releases/VERSION, whole
    or not at all, in place of what an earlier run left half-made."""
    releases = os.path.join(site, "releases")
    os.makedirs(releases, exist_ok=True)
    # What an interrupted run left: under util.made_whole's temporary names, or those of earlier versions.
    for prefix in (f".new.{version}.", f".{version}."):
        for left in glob.glob(os.path.join(glob.escape(releases), glob.escape(prefix) + "*")):
            util.removed(left)
    _, listed = sums.read(os.path.join(dist, sums.NAME))

    def copied(made):
        for name in [name for _, name in listed] + [sums.NAME, sums.NAME + ".sig", keyring.KEYRING]:
            shutil.copy2(os.path.join(dist, name), made)
        return True
    util.made_whole(os.path.join(releases, version), copied, folder=True)
    util.say(TOOL, f"the files of {version} are in {os.path.join(releases, version)}, beside those of earlier "
             "versions")


def published(dist, site, version, keys, epoch):
    """Signs the release in DIST with KEYS and publishes it in SITE: its
    packages in the repository, then its files."""
    os.environ["LC_ALL"] = "C"
    aptrepo.update(os.path.join(site, "apt"), dist, keys, epoch)
    release_folder(dist, site, version)


def say_published(site, version, what):
    util.say(TOOL, f"version {version} is published {what}, in {os.path.join(site, 'releases', version)}; "
             "nothing to do")


def not_built_yet(dist):
    """Whether DIST holds no release of the version checked out yet: it is
    absent, or holds an earlier build (of another version), which
    scripts/release replaces."""
    path = os.path.join(dist, sums.NAME)
    if not os.path.lexists(dist):
        return True
    return os.path.isfile(path) and sums.read(path)[0] != project.version(project.TOP)


def checked_before_build(site):
    """scripts/publish --check before scripts/release builds the version
    checked out: every refusal that publishing it will make."""
    version = project.version(project.TOP)
    signing_keys()
    writable_site(site)
    if published_commit(site, version) is not None:
        raise util.Refused(f"version {version} is published already, in {os.path.join(site, 'releases', version)}: "
                           "a new release needs a new version (doc/releasing.md, step 1)")
    keys = ready(site, version, project.epoch(project.TOP))
    util.say(TOOL, f"nothing refuses publishing {version} in {site} once it is built, signed with {' '.join(keys)}")
    return util.OK


def main(_name, args):
    check = args[:1] == ["--check"]
    rest = args[1:] if check else args
    if len(rest) != 1 or rest[0].startswith("-"):
        raise util.Refused(USAGE)
    signing.terminal_for_gpg()
    dist = os.path.abspath(rest[0])
    site = site_folder()
    if check and not_built_yet(dist):
        return checked_before_build(site)
    version, text = built_release(dist)
    signing_keys()
    writable_site(site)
    if published_files(site, version, text):
        say_published(site, version, "with these files")
        return util.OK
    epoch = aptrepo.epoch_of(dist, os.environ)
    keys = ready(site, version, epoch, dist)
    if check:
        util.say(TOOL, f"nothing refuses publishing {version} in {site}, signed with {' '.join(keys)}")
        return util.OK
    published(dist, site, version, keys, epoch)
    return util.OK
