"""Each outcome of scripts/repository that the keys stage makes happen, judged by its status and a line
of its output (.ci/shared/apt_outcomes.py):

  released(KEPT, RELEASE, WORK, A, OTHER)

makes the maintainer's release in RELEASE, signed by key A
as published in WORK/keys-a, into the kept repository KEPT: it must print
A's fingerprint, its SHA256SUMS must be signed by A, and its repository not
by gpg's default key OTHER.

  keys(KEPT, RELEASE, WORK)

makes each outcome of scripts/repository that the README
gives, but a good signed run, happen once, on copies of the signed
repository KEPT and the release folder RELEASE, with the keys that
the stage left in WORK (keys-a/, keys-b/, and GNUPGHOME): a version's
package changed (refused, nothing altered), a signing key that is not
published, a published key file that holds a secret key (both refused),
and no key (unsigned, and it says so). The keyring package is
lintian-clean, and the README's fingerprints line is that of the keys in
this source tree."""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(TOP, "scripts"))
sys.path.insert(0, os.path.join(TOP, ".ci", "shared"))
import apt_copies  # noqa: E402
from apt_outcomes import REPOSITORY, judged, run, same_tree  # noqa: E402
from release_tool import docblocks, keyring, record, signing, sums  # noqa: E402

NONE_PUBLISHED = "none-published-yet"


def fingerprints_problem(readme, listed):
    """What is wrong with the README's fingerprints line, given the fingerprints LISTED of the keys in keys/
    and their subkeys, as gpg lists them (which the README's part compares with it); None where it is theirs."""
    here = " ".join(sorted(listed))
    if docblocks.values_of(readme, "fingerprints") != [here or NONE_PUBLISHED]:
        return (f"the README's fingerprints are {' '.join(docblocks.settings_of(readme, 'fingerprints'))}, "
                f"and keys/ holds {here or 'none'}")
    return None


def published(folder):
    """The fingerprints of the keys in FOLDER and its folders, and of their subkeys, as gpg lists them."""
    paths = glob.glob(os.path.join(glob.escape(folder), "**", "*.asc"), recursive=True)
    return [found for path in paths for found in signing.fingerprints(signing.listing(path))]


def key_of(folder, but=None):
    """The fingerprint of the one key file in FOLDER that is not BUT's."""
    names = [os.path.basename(path)[:-len(".asc")] for path in glob.glob(os.path.join(glob.escape(folder), "*.asc"))]
    names = [name for name in names if name != but]
    if len(names) != 1:
        raise SystemExit(f"ci: {folder} holds {len(names)} keys but {but}, not one")
    return names[0]


def keys(kept, release, work):
    tool = "keys"
    a = key_of(os.path.join(work, "keys-a"))
    b = key_of(os.path.join(work, "keys-b"), but=a)
    subprocess.run(["lintian", "--info", "--pedantic", "--fail-on", "error,warning,info,pedantic",
                    *glob.glob(os.path.join(glob.escape(kept), "pool/main/p", keyring.NAME, "*.deb"))], check=True)
    print(f"{tool}: the keyring package is lintian-clean", flush=True)
    with tempfile.TemporaryDirectory() as scratch:
        changed, secret, repository = (os.path.join(scratch, name) for name in ("changed", "secret", "repository"))
        apt_copies.tampered("changed-deb", release, changed)
        os.mkdir(secret)
        with open(os.path.join(secret, f"{a}.asc"), "wb") as stream:
            subprocess.run(["gpg", "--armor", "--export-secret-keys", a], stdout=stream, check=True)
        deb = re.escape(os.path.basename(apt_copies.amd64_package(changed)))
        # Each outcome: its name, the status, the line, the settings and the release.
        outcomes = [
            ("a version's package changed", 2,
             f"^repository: the repository holds another {deb}; a version's package may not change$",
             dict(PROGRAM_KEYS=os.path.join(work, "keys-b"), PROGRAM_SIGNING_KEY=b), changed),
            ("a signing key that is not published", 2,
             f"^repository: the signing key {b} is not among the published keys",
             dict(PROGRAM_KEYS=os.path.join(work, "keys-a"), PROGRAM_SIGNING_KEY=b), release),
            ("a published key file with a secret key", 2, rf"^keyring-package: {a}\.asc is not one public key",
             dict(PROGRAM_KEYS=secret, PROGRAM_SIGNING_KEY=a), release),
            ("no signing key", 0, "^repository: no PROGRAM_SIGNING_KEY: the repository and SHA256SUMS are unsigned$",
             {}, release),
        ]
        for name, status, pattern, settings, dist in outcomes:
            shutil.rmtree(repository, ignore_errors=True)
            shutil.copytree(kept, repository, symlinks=True)
            got, output = run([REPOSITORY, dist], dict(settings, PROGRAM_REPOSITORY=repository))
            judged(tool, name, status, pattern, got, output)
            if got and not same_tree(kept, repository):
                raise SystemExit(f"ci: {name}: the refused run changed the repository")
        if os.path.lexists(os.path.join(repository, apt_copies.SUITE, "InRelease")):
            raise SystemExit("ci: the unsigned repository has an InRelease")
    with open(os.path.join(TOP, "README.md"), encoding="utf-8") as stream:
        readme = stream.read()
    problem = fingerprints_problem(readme, published(os.path.join(TOP, "keys")))
    if problem:
        raise SystemExit(f"ci: {problem}")
    line = docblocks.settings_of(readme, "fingerprints")[0]
    print(f"{tool}: the README's fingerprints line is that of keys/: {line}")


def released(kept, release, work, a, other):
    published = os.path.join(work, "keys-a")
    # With no CI setting, as the maintainer's own shell has none, like the
    # release stage's release of this commit, whose kept build it takes.
    got, output = run([os.path.join(TOP, "scripts", "release"), release],
                      dict(PROGRAM_REPOSITORY=kept, PROGRAM_KEYS=published, PROGRAM_SIGNING_KEY=a, CI=""))
    if got:
        print(output, file=sys.stderr)
        raise SystemExit("ci: the signed release failed")
    if f"  {a}" not in output.splitlines():
        raise SystemExit("ci: the signed release did not print its key's fingerprint")
    # The release stage's build of this commit is kept, and taken unless the
    # mirrors have moved on since: then the records differ in the dates of
    # the mirrors' Release files alone.
    if not re.search(r"^release: taking the build of commit [0-9a-f]+ from the same mirrors' Release files", output,
                     re.M):
        name = f"program-{sums.read(os.path.join(release, sums.NAME))[0]}.record"
        with open(os.path.join(TOP, "dist", name)) as before, open(os.path.join(release, name)) as now:
            before, now = before.read(), now.read()
        if before == now or record.undated(before) != record.undated(now):
            print(output, file=sys.stderr)
            raise SystemExit("ci: the signed release built again what the release stage had built and kept"
                             if before == now else "ci: dist/ is not the release stage's release of this commit")
        print("keys: the mirrors have moved on since the release stage: the signed release built afresh")
    subprocess.run(["sqv", "--keyring", os.path.join(published, f"{a}.asc"), os.path.join(release, "SHA256SUMS.sig"),
                    os.path.join(release, sums.NAME)], stdout=subprocess.DEVNULL, check=True)
    with tempfile.TemporaryDirectory() as scratch:
        others = os.path.join(scratch, "other.pgp")
        with open(others, "wb") as stream:
            subprocess.run(["gpg", "--export", other], stdout=stream, check=True)
        suite = os.path.join(kept, apt_copies.SUITE)
        if not run(["sqv", "--keyring", others, os.path.join(suite, "Release.gpg"), os.path.join(suite, "Release")])[0]:
            raise SystemExit("ci: gpg's default key signed the repository")
