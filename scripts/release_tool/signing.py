"""The release's OpenPGP signatures: the maintainer's signing keys, named by
their fingerprints, signing with them, the keys that a keyring holds, and
scripts/check-signed.

scripts/check-signed KEYRING DIR [REPOSITORY]: checks a release's
signatures with the OpenPGP keyring KEYRING, which the user names (the one
that apt uses for the project's repository, say: a keyring taken from the
folder being checked proves nothing): DIR/SHA256SUMS.sig must sign
DIR/SHA256SUMS and, with the folder of the APT repository given, apt itself
must take the repository (its signed Release, its index files) with that
keyring alone, in a scratch configuration of its own, and download each
Debian package of this release from it (checked against the index), whose
sum must be the one that SHA256SUMS gives it. Uses sqv, which refuses a
signature by a key that its keyring holds as revoked or expired (gpgv's
status does not). Exits 1 on any failure."""
import os
import re
import contextlib
import shutil
import subprocess
import sys
import tempfile
import threading

from . import host, roots, sources, sums, util

SETTING = "PROGRAM_SIGNING_KEY"
FINGERPRINT = re.compile(r"[0-9A-F]{40}([0-9A-F]{24})?")
CHECK_USAGE = "usage: scripts/check-signed KEYRING DIR [REPOSITORY]"


def signing_keys(setting):
    """The fingerprints that SETTING (PROGRAM_SIGNING_KEY's value) names, on
    its first line, separated by spaces or tabs; Refused where one is not a
    key's fingerprint."""
    keys = setting.split("\n", 1)[0].replace("\t", " ").split(" ")
    keys = [key for key in keys if key]
    if not all(FINGERPRINT.fullmatch(key) for key in keys):
        raise util.Refused(f"{SETTING} is not a list of keys' fingerprints (each 40 or 64 capital hexadecimal"
                           " digits, separated by spaces): set it to your signing key's, which gpg "
                           "--list-secret-keys shows")
    return keys


def listing(path, quiet=False):
    """The fields of each line of gpg's listing of the keys in the file PATH
    (none where gpg reads no key there); QUIET leaves out gpg's messages."""
    done = subprocess.run(["gpg", "--show-keys", "--with-colons", path], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL if quiet else None)
    return [line.split(":") for line in done.stdout.decode(errors="replace").splitlines()]


def fingerprints(lines):
    """The fingerprints in gpg's listing LINES, of every key and subkey, in its order."""
    return [fields[9] if len(fields) > 9 else "" for fields in lines if fields[0] == "fpr"]


def sign(keys, how, output, path):
    """Signs the file PATH with each of KEYS (fingerprints, each that key
    itself, not a subkey), into OUTPUT; HOW is gpg's options for the kind of
    signature."""
    command = ["gpg", "--batch", "--yes", "--quiet"]
    for key in keys:
        command += ["--local-user", f"{key}!"]
    util.run_shown(command + how + ["--output", output, path], f"signing {os.path.basename(path)}")


def clearsign(keys, output, path):
    sign(keys, ["--clearsign"], output, path)


def detach_sign(keys, output, path, armor=False):
    sign(keys, ["--armor", "--detach-sign"] if armor else ["--detach-sign"], output, path)


def terminal_for_gpg(environ=os.environ):
    """Names standard input's terminal to gpg (GPG_TTY), where it is one
    and none is named: its agent asks for the passphrase there."""
    if not environ.get("GPG_TTY") and os.isatty(0):
        environ["GPG_TTY"] = os.ttyname(0)


def secret_key_problem(key):
    """Why gpg cannot sign with KEY (a fingerprint) itself here, or None:
    its secret key must be at hand, able to sign, neither expired nor
    revoked."""
    done = subprocess.run(["gpg", "--batch", "--with-colons", "--list-secret-keys", "--", key],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace")
    lines = [line.split(":") for line in done.stdout.splitlines()]
    primary = next((fields for fields, after in zip(lines, lines[1:]) if fields[0] == "sec"
                    and after[0] == "fpr" and len(after) > 9 and after[9] == key), None)
    home = os.environ.get("GNUPGHOME") or "~/.gnupg"
    if primary is None:
        return (f"the secret key of {key} is not in this user's GnuPG home ({home}): import it there "
                "(gpg --import), or set PROGRAM_SIGNING_KEY to the fingerprint of a key that gpg "
                "--list-secret-keys shows")
    if primary[1] == "r":
        return f"the key {key} is revoked: sign with another key, as doc/releasing.md says"
    if primary[1] == "e":
        return (f"the key {key} has expired: extend it (gpg --quick-set-expire {key} 2y), export it into "
                f"keys/{key}.asc again and commit it, as doc/releasing.md says")
    if len(primary) < 12 or "s" not in primary[11]:
        return f"the key {key} cannot sign: set PROGRAM_SIGNING_KEY to the fingerprint of a signing key"
    return None


def test_signature(key, asking=True):
    """gpg's complaint where it cannot sign a short text with KEY now, or
    None. gpg's agent asks for the passphrase where it holds none, but not
    when ASKING is false."""
    command = ["gpg", "--batch", "--local-user", f"{key}!", "--detach-sign"]
    if not asking:
        command[2:2] = ["--pinentry-mode", "error"]
    done = subprocess.run(command, input=b"a test signature\n", capture_output=True)
    if done.returncode == 0 and done.stdout:
        return None
    said = done.stderr.decode(errors="replace").strip().splitlines()
    return said[-1] if said else f"status {done.returncode}"


def unlocked(keys):
    """Makes a test signature with each of KEYS now, so that gpg asks for
    each passphrase before anything is built; Refused, saying what to do,
    where it cannot sign."""
    if shutil.which("gpg") is None:
        raise util.Refused("gpg is not installed: sudo apt-get install gpg gpg-agent")
    if shutil.which("gpg-agent") is None:
        raise util.Refused("gpg-agent is not installed, and gpg signs only through it: sudo apt-get install gpg-agent")
    for key in keys:
        problem = secret_key_problem(key)
        if problem:
            raise util.Refused(problem)
        said = test_signature(key)
        if said is None:
            continue
        if not os.environ.get("GPG_TTY"):
            raise util.Refused(f"gpg cannot sign with {key} ({said}): it has no terminal to ask for the "
                               "passphrase on; in a terminal, run export GPG_TTY=$(tty), then this again")
        raise util.Refused(f"gpg cannot sign with {key} ({said}): give the passphrase when gpg asks for it, on "
                           f"the terminal {os.environ['GPG_TTY']}, and run this again")


def cache_ttl(listed):
    """How long gpg's agent keeps a passphrase that it does not use (its
    default-cache-ttl), in seconds, from gpgconf's LISTED options."""
    for line in listed.splitlines():
        fields = line.split(":")
        if fields[0] == "default-cache-ttl" and len(fields) > 9:
            value = fields[9] or fields[7]
            return int(value) if value.isdigit() else 600
    return 600


@contextlib.contextmanager
def kept_unlocked(keys):
    """Signs with each of KEYS, without asking, twice as often as gpg's
    agent would forget an unused passphrase (ten minutes by default), while
    it lasts: a build may last longer."""
    if not keys:
        yield
        return
    listed = subprocess.run(["gpgconf", "--list-options", "gpg-agent"], stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, errors="replace").stdout
    every = max(cache_ttl(listed) / 2, 1)
    done = threading.Event()

    def keep():
        while not done.wait(every):
            for key in keys:
                test_signature(key, asking=False)
    thread = threading.Thread(target=keep, daemon=True)
    thread.start()
    try:
        yield
    finally:
        done.set()
        thread.join()


class Failed(util.Stop):
    """A check of the signatures that fails, with what failed."""

    def __init__(self, message):
        super().__init__(message, util.DIFFERS)


def show_log(log):
    with open(log, "rb") as stream:
        sys.stderr.buffer.write(stream.read())
    sys.stderr.flush()


def check_repository(keyring, named, folder, repository):
    """Checks, with apt alone and the KEYRING that the user NAMED, that the
    APT REPOSITORY carries each Debian package of the release in FOLDER
    with the sum in its SHA256SUMS."""
    try:
        _, listed = sums.read(os.path.join(folder, sums.NAME))
    except util.Refused as refusal:
        raise util.Refused(f"{util.shown(folder)} is refused: {refusal}")
    packages = [name for _, name in listed if name.startswith("program_") and name.endswith(".deb")]
    listed = {name: digest for digest, name in listed}
    with tempfile.TemporaryDirectory() as scratch:
        os.makedirs(os.path.join(scratch, "debs"))
        architectures = [package[:-len(".deb")].rsplit("_", 1)[1] for package in packages]
        apt = ["apt-get"] + roots.scratch_apt(scratch, repository_lines(repository, keyring),
                                              [host.arch()] + architectures, trusted=keyring)
        log = os.path.join(scratch, "update.log")
        if not util.logged(apt + ["update"], log):
            show_log(log)
            raise Failed(f"apt does not take the repository with {named}")
        with open(log, "rb") as stream:
            if any(re.match(rb"[WE]:", line) for line in stream.read().split(b"\n")):
                show_log(log)
                raise Failed("apt warns of the repository")
        for number, package in enumerate(packages):
            name, version, arch = package[:-len(".deb")].split("_", 2)
            log = os.path.join(scratch, f"download.{number}.log")
            if not util.logged(apt + ["download", f"{name}:{arch}={version}"], log, cwd=os.path.join(scratch, "debs")):
                show_log(log)
                raise Failed(f"apt cannot download {package} from the repository")
            downloaded = os.path.join(scratch, "debs", package)
            if not os.path.isfile(downloaded) or sums.sha256_of(downloaded) != listed[package]:
                raise Failed(f"the repository does not carry {package} with the sum in SHA256SUMS")
            util.say("check-signed", f"the repository carries {package} with the sum in SHA256SUMS")


def repository_lines(repository, keyring):
    """The sources lines of the APT repository in the folder REPOSITORY, trusting only KEYRING."""
    entry = sources.Entry(("deb",), (f"file:{repository}",), ("stable",), ("main",), {"signed-by": keyring})
    return sources.format_one_line([entry]).splitlines()


def check_signed(args):
    if len(args) not in (2, 3):
        raise util.Stop(CHECK_USAGE)
    named, folder = args[0], args[1]
    keyring = os.path.realpath(named)
    repository = os.path.realpath(args[2]) if len(args) == 3 and args[2] else None
    if shutil.which("sqv") is None:
        raise util.Refused("sqv is not installed: apt-get install sqv")
    signature = os.path.join(folder, sums.NAME + ".sig")
    if not os.path.isfile(signature):
        raise Failed(f"{folder} holds no SHA256SUMS.sig: the release is unsigned")
    if subprocess.run(["sqv", "--keyring", keyring, signature, os.path.join(folder, sums.NAME)],
                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode:
        raise Failed(f"SHA256SUMS is not signed by a key of {named}")
    util.say("check-signed", f"SHA256SUMS is signed by a key of {named}")
    if repository is not None:
        check_repository(keyring, named, folder, repository)
    return util.OK


def main(_name, args):
    os.environ["LC_ALL"] = "C"
    return check_signed(args)
