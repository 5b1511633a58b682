"""A maintainer's GnuPG home, and the keys that doc/releasing.md's part on
the signing keys makes in it (maintainer(WORK, PART)):

makes WORK/gnupg, which holds another secret key, gpg's default, and gives
gpg a passphrase through its loopback pinentry (its settings in the home's
gpg.conf, as CI has no terminal); then follows the part in the folder PART
as written, each block run by sh, twice, in a clone WORK/tree, making keys
A and B, and leaves the clone's keys/ after each in WORK/keys-a and
WORK/keys-b. Gives the fingerprints of A, B and the default key, one a
line, where A and B are those that the part printed last, each a new key
that it left in keys/."""
import glob
import os
import shutil
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
sys.path.insert(0, os.path.join(TOP, "scripts"))
from release_tool import signing  # noqa: E402


def settings(passphrase):
    """gpg.conf: a batch gpg whose passphrase is in the file PASSPHRASE."""
    return f"batch\npinentry-mode loopback\npassphrase-file {passphrase}\n"


def home(work):
    gnupg = os.path.join(work, "gnupg")
    os.mkdir(gnupg, 0o700)
    passphrase = os.path.join(work, "passphrase")
    with open(passphrase, "w", encoding="utf-8") as stream:
        stream.write("the run's passphrase\n")
    with open(os.path.join(gnupg, "gpg.conf"), "w", encoding="utf-8") as stream:
        stream.write(settings(passphrase))
    environment = dict(os.environ, GNUPGHOME=gnupg)
    subprocess.run(["gpg", "--quiet", "--quick-gen-key", "someone else <else@program.invalid>", "ed25519", "sign",
                    "1y"], env=environment, stderr=subprocess.DEVNULL, check=True)
    listed = subprocess.run(["gpg", "--with-colons", "--list-secret-keys"], env=environment, stdout=subprocess.PIPE,
                            text=True, check=True).stdout
    other = signing.fingerprints([line.split(":") for line in listed.splitlines()])[0]
    with open(os.path.join(gnupg, "gpg.conf"), "a", encoding="utf-8") as stream:
        stream.write(f"default-key {other}\n")
    return other


def made_problem(printed, kept):
    """What is wrong with the keys A and B, PRINTED (the last line of the
    part's output for each) and KEPT (the names of the files in keys/ after
    each); None where each is a new key."""
    a, b = printed
    new = f"{a}.asc" in kept[0] and f"{b}.asc" in kept[1] and a != b
    if not new or not all(signing.FINGERPRINT.fullmatch(key) for key in printed):
        return "doc/releasing.md's part on the signing keys made no key"
    return None


def made(work, part):
    """The fingerprints that the part in the folder PART printed last, run
    once for each of keys A and B in the clone WORK/tree."""
    tree = os.path.join(work, "tree")
    subprocess.run(["git", "clone", "-q", TOP, tree], check=True)
    printed = []
    for name in ("a", "b"):
        output = ""
        for block in sorted(glob.glob(os.path.join(glob.escape(part), "*.sh"))):
            done = subprocess.run(["sh", block], cwd=tree, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
            output += done.stdout
            if done.returncode:
                sys.stderr.write(done.stderr)
                raise SystemExit("ci: doc/releasing.md's part on the signing keys failed")
        shutil.copytree(os.path.join(tree, "keys"), os.path.join(work, f"keys-{name}"), symlinks=True)
        printed.append(output.splitlines()[-1] if output.strip() else "")
    problem = made_problem(printed, [os.listdir(os.path.join(work, f"keys-{name}")) for name in ("a", "b")])
    if problem:
        raise SystemExit(f"ci: {problem}")
    return printed


def maintainer(work, part):
    """The fingerprints of A, B and the default key; this process's gpg uses WORK/gnupg from now on."""
    other = home(work)
    os.environ["GNUPGHOME"] = os.path.join(work, "gnupg")
    return (*made(work, part), other)
