"""The signatures of the release's APT repository and each outcome of scripts/repository and
scripts/check-signed that the apt stage makes happen, judged by its status and a line of its output
(.ci/shared/apt_outcomes.py):

  signatures(SITE, KEY, OTHER)

makes the release, signed by KEY, in SITE/release,
and its new repository in SITE/first, twice, the second time under another
clock and umask: both must be the same bytes but for the signatures, and
the repository must print KEY's fingerprint alone. Then it checks them
with the keyring that it serves, and with the keyring of the key OTHER: the signatures check with the first alone, and
a release whose SHA256SUMS, signed again by KEY, gives the amd64 package
another sum is refused. Then it makes the tampered copies that apt must
refuse (.ci/shared/apt_copies.py) in SITE, each of which check-signed refuses
(the stage shows it refusing them again in a root that holds the
README's entry for the repository that SITE serves, its keyring, and
apt's lists of it).

  halfway(SITE, PACKAGE, KEY)

adds PACKAGE to SITE/next, a copy of SITE/first: a
run that fails as it signs leaves it as it was, and the next run adds it,
keeping the first version."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(TOP, "scripts"))
sys.path.insert(0, os.path.join(TOP, ".ci", "shared"))
import apt_copies  # noqa: E402
from apt_outcomes import APT_SAYS, CHECK_SIGNED, REPOSITORY, first_line, run, same_tree  # noqa: E402
from release_tool import keyring, sums  # noqa: E402


def made(folder, key, umask=-1, clock=()):
    """The release in FOLDER/release, signed by KEY, with its new repository
    in FOLDER/first, made under UMASK with the command CLOCK; the output of
    scripts/repository."""
    shutil.copytree(os.path.join(TOP, "dist"), os.path.join(folder, "release"), symlinks=True)
    return subprocess.run([*clock, REPOSITORY, os.path.join(folder, "release")], umask=umask, check=True,
                          env=dict(os.environ, PROGRAM_REPOSITORY=os.path.join(folder, "first"),
                                   PROGRAM_SIGNING_KEY=key), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          text=True).stdout


def signatures(site, key, other):
    tool = "apt"
    release, first = os.path.join(site, "release"), os.path.join(site, "first")
    served = os.path.join(first, keyring.KEYRING)
    with tempfile.TemporaryDirectory() as scratch:
        printed = apt_copies.published(made(site, key))
        later = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(time.time() + 3 * 86400))
        made(os.path.join(scratch, "again"), key, 0o077, ["faketime", later])
        if printed != key:
            raise SystemExit(f"ci: the repository printed the fingerprints '{printed}', not its key's")
        if os.path.lexists(os.path.join(first, "program.sources")):
            raise SystemExit("ci: the repository serves an entry for apt's sources")
        if subprocess.run(["diff", "-r", "--exclude=InRelease", "--exclude=Release.gpg", "--exclude=SHA256SUMS.sig",
                           site, os.path.join(scratch, "again")]).returncode:
            raise SystemExit("ci: the repository is not the same bytes when made again")
        print(f"{tool}: the same repository and release files, but for the signatures, under another clock and umask",
              flush=True)
        others = os.path.join(scratch, "other.pgp")
        with open(others, "wb") as stream:
            subprocess.run(["gpg", "--batch", "--export", other], stdout=stream, check=True)
        subprocess.run([CHECK_SIGNED, served, release, first], check=True)
        if run([CHECK_SIGNED, others, release])[0] == 0:
            raise SystemExit("ci: SHA256SUMS checked with another key")
        resummed = os.path.join(scratch, "resummed")
        apt_copies.tampered("resummed", release, resummed, key)
        got, output = run([CHECK_SIGNED, served, resummed, first], errors_only=True)
        line = first_line(r"^check-signed: the repository does not carry program_.*_amd64\.deb with the sum in "
                          r"SHA256SUMS$", output)
        if got == 0 or line is None:
            print(output, file=sys.stderr)
            raise SystemExit("ci: the repository passed with another package than SHA256SUMS lists, or check-signed"
                             " did not name the package of another sum")
        print(f"{tool}: another package than SHA256SUMS lists: {line}", flush=True)
        got = run([os.path.join(TOP, "scripts", "verify-release"), "--keyring", others, release])[0]
        if got != 2:
            raise SystemExit(f"ci: verify-release did not stop on signatures of another key (status {got})")
        # The copies that apt must refuse, left in SITE for it, each refused by
        # check-signed, which reads only what it is given (and again in a
        # root that followed the README, in the apt stage); and a keyring of
        # another key than the published one.
        kinds = (("other-key", other), ("signed-index", None), ("packages", None), ("deb", None))
        for kind, argument in kinds:
            apt_copies.tampered(kind, first, os.path.join(site, kind), argument)
        for kind, _ in kinds:
            got, output = run([CHECK_SIGNED, served, release, os.path.join(site, kind)], errors_only=True)
            if got == 0:
                raise SystemExit(f"ci: the repository with {kind} changed passed scripts/check-signed")
            print(f"{tool}: {kind} changed: scripts/check-signed fails: {first_line(APT_SAYS, output) or ''}",
                  flush=True)
        apt_copies.tampered("wrong-keyring", first, os.path.join(site, "wrong-keyring"), others)


def halfway(site, package, key):
    tool = "apt"
    first, next_ = os.path.join(site, "first"), os.path.join(site, "next")
    version, _ = sums.read(os.path.join(site, "release", sums.NAME))
    kept = os.path.join("pool/main/p/program", f"program_{version}_amd64.deb")
    next_version = os.path.basename(package)[len("program_"):-len("_amd64.deb")]
    shutil.copytree(first, next_, symlinks=True)
    # The next version's package is dated today.
    settings = dict(PROGRAM_REPOSITORY=next_, PROGRAM_SIGNING_KEY=key,
                    SOURCE_DATE_EPOCH=str(int(time.time()) // 86400 * 86400))
    with tempfile.TemporaryDirectory() as scratch:
        packages, empty = os.path.join(scratch, "packages"), os.path.join(scratch, "empty-home")
        os.mkdir(packages)
        shutil.copy(package, packages)
        # The builder's GnuPG home holds no secret key.
        os.mkdir(empty, 0o700)
        got, output = run([REPOSITORY, packages], dict(settings, GNUPGHOME=empty))
        if got == 0:
            raise SystemExit("ci: the repository was made with a key that the builder does not hold")
        if not same_tree(first, next_):
            raise SystemExit("ci: a run that failed half-way changed the repository")
        last = output.splitlines()[-1] if output else ""
        print(f'{tool}: a run that fails as it signs: status {got}, the repository as it was ("{last}")', flush=True)
        subprocess.run([REPOSITORY, packages], env=dict(os.environ, **settings), stdout=subprocess.DEVNULL, check=True)
    if not os.path.isfile(os.path.join(next_, kept)):
        raise SystemExit(f"ci: the repository dropped {version} when {next_version} was added")
