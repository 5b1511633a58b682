#!/usr/bin/python3
"""Makes each outcome of scripts/repository and scripts/check-signed that
the APT repository's stages check happen, each judged by its status and a
line of its output:

  apt_outcomes.py signatures SITE KEY OTHER

(.ci/apt-repository) makes the release, signed by KEY, in SITE/release,
and its new repository in SITE/first, twice, the second time under another
clock and umask: both must be the same bytes but for the signatures, and
the repository must print KEY's fingerprint alone. Then it checks them
with the keyring that it serves, and with the keyring of the key OTHER: the signatures check with the first alone, and
a release whose SHA256SUMS, signed again by KEY, gives the amd64 package
another sum is refused. Then it makes the tampered copies that apt must
refuse (.ci/shared/apt_copies.py) in SITE, each of which check-signed refuses
(.ci/apt-followed shows it refusing them again in a root that holds the
README's entry for the repository that SITE serves, its keyring, and
apt's lists of it).

  apt_outcomes.py halfway SITE PACKAGE KEY

(.ci/apt-repository) adds PACKAGE to SITE/next, a copy of SITE/first: a
run that fails as it signs leaves it as it was, and the next run adds it,
keeping the first version.

  apt_outcomes.py released KEPT RELEASE WORK A OTHER

(.ci/apt-keys) makes the maintainer's release in RELEASE, signed by key A
as published in WORK/keys-a, into the kept repository KEPT: it must print
A's fingerprint, its SHA256SUMS must be signed by A, and its repository not
by gpg's default key OTHER.

  apt_outcomes.py keys KEPT RELEASE WORK

(.ci/apt-keys) makes each outcome of scripts/repository that the README
gives, but a good signed run, happen once, on copies of the signed
repository KEPT and the release folder RELEASE, with the keys that
.ci/apt-keys left in WORK (keys-a/, keys-b/, and GNUPGHOME): a version's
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
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "scripts"))
sys.path.insert(0, HERE)
import apt_copies  # noqa: E402
from release_tool import keyring, record, sums  # noqa: E402

REPOSITORY = os.path.join(TOP, "scripts", "repository")
CHECK_SIGNED = os.path.join(TOP, "scripts", "check-signed")
NONE_PUBLISHED = "none-published-yet"
# The first line of apt's own words, where a check shows them.
APT_SAYS = r"^(E|W): "


def run(command, environment=None, errors_only=False):
    """The status of COMMAND, with the NAME=VALUEs of ENVIRONMENT added to
    this one's, and its output (its messages alone, with ERRORS_ONLY)."""
    done = subprocess.run(command, env=dict(os.environ, **(environment or {})), stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL if errors_only else subprocess.PIPE,
                          stderr=subprocess.PIPE if errors_only else subprocess.STDOUT, text=True)
    return done.returncode, done.stderr if errors_only else done.stdout


def first_line(pattern, output):
    return next((line for line in output.splitlines() if re.search(pattern, line)), None)


def judged(tool, name, status, pattern, got, output):
    """Says how the outcome NAME ended, as TOOL, or stops where its status
    GOT is not STATUS with a line of PATTERN."""
    line = first_line(pattern, output)
    if got != status or line is None:
        print(output, file=sys.stderr)
        raise SystemExit(f"ci: {name}: status {got}, not {status} with a line {pattern}")
    print(f'{tool}: {name}: status {got}, "{line}"', flush=True)
    return line


def same_tree(one, other):
    """Whether the folders ONE and OTHER hold the same files and links."""
    return subprocess.run(["diff", "-r", "--no-dereference", one, other], stdout=subprocess.DEVNULL).returncode == 0


def fingerprints_problem(readme, names):
    """What is wrong with the README's fingerprints line, given the NAMES
    of the key files in keys/; None where it is theirs."""
    found = re.findall(r"^fingerprints=(.*)$", readme, re.M)
    here = " ".join(sorted(name[:-len(".asc")] for name in names))
    if found != [here or NONE_PUBLISHED]:
        return f"the README's fingerprints are {' '.join(found)}, and keys/ holds {here or 'none'}"
    return None


def key_of(folder, but=None):
    """The fingerprint of the one key file in FOLDER that is not BUT's."""
    names = [os.path.basename(path)[:-len(".asc")] for path in glob.glob(os.path.join(glob.escape(folder), "*.asc"))]
    names = [name for name in names if name != but]
    if len(names) != 1:
        raise SystemExit(f"ci: {folder} holds {len(names)} keys but {but}, not one")
    return names[0]


def keys(kept, release, work):
    tool = "apt-outcomes"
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
    names = [os.path.basename(path) for path in glob.glob(os.path.join(TOP, "keys", "**", "*.asc"), recursive=True)]
    problem = fingerprints_problem(readme, names)
    if problem:
        raise SystemExit(f"ci: {problem}")
    line = re.search(r"^fingerprints=(.*)$", readme, re.M)[1]
    print(f"{tool}: the README's fingerprints line is that of keys/: {line}")


def made(folder, key, umask=-1, clock=()):
    """The release in FOLDER/release, signed by KEY, with its new repository
    in FOLDER/first, made under UMASK with the command CLOCK; the output of
    scripts/repository."""
    shutil.copytree(os.path.join(TOP, "dist"), os.path.join(folder, "release"), symlinks=True)
    return subprocess.run([*clock, REPOSITORY, os.path.join(folder, "release")], umask=umask, check=True,
                          env=dict(os.environ, PROGRAM_REPOSITORY=os.path.join(folder, "first"),
                                   PROGRAM_SIGNING_KEY=key), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          text=True).stdout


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
        print("apt-keys: the mirrors have moved on since the release stage: the signed release built afresh")
    subprocess.run(["sqv", "--keyring", os.path.join(published, f"{a}.asc"), os.path.join(release, "SHA256SUMS.sig"),
                    os.path.join(release, sums.NAME)], stdout=subprocess.DEVNULL, check=True)
    with tempfile.TemporaryDirectory() as scratch:
        others = os.path.join(scratch, "other.pgp")
        with open(others, "wb") as stream:
            subprocess.run(["gpg", "--export", other], stdout=stream, check=True)
        suite = os.path.join(kept, apt_copies.SUITE)
        if not run(["sqv", "--keyring", others, os.path.join(suite, "Release.gpg"), os.path.join(suite, "Release")])[0]:
            raise SystemExit("ci: gpg's default key signed the repository")


def signatures(site, key, other):
    tool = "apt-repository"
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
        # root that followed the README, .ci/apt-followed); and a keyring of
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
    tool = "apt-repository"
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


def main(argv):
    commands = {"signatures": (signatures, 3), "halfway": (halfway, 3), "released": (released, 5), "keys": (keys, 3)}
    if len(argv) < 2 or argv[1] not in commands or len(argv) - 2 != commands[argv[1]][1]:
        print("usage: .ci/shared/apt_outcomes.py signatures SITE KEY OTHER | halfway SITE PACKAGE KEY |"
              " released KEPT RELEASE WORK A OTHER | keys KEPT RELEASE WORK", file=sys.stderr)
        return 2
    commands[argv[1]][0](*argv[2:])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
