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
import shutil
import subprocess
import sys
import tempfile

from . import project, roots, sums, util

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
                           " digits, separated by spaces)")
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


class Failed(util.Stop):
    """A check of the signatures that fails, with what failed."""

    def __init__(self, message):
        super().__init__(message, util.DIFFERS)


def apt_logged(command, log, cwd=None):
    """Whether COMMAND succeeds, its output in the file LOG."""
    with open(log, "wb") as stream:
        return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=stream, stderr=subprocess.STDOUT,
                              cwd=cwd).returncode == 0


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
        apt = ["apt-get"] + roots.scratch_apt(scratch, [f"deb [signed-by={keyring}] file:{repository} stable main"],
                                              [project.host_arch()] + architectures, trusted=keyring)
        log = os.path.join(scratch, "update.log")
        if not apt_logged(apt + ["update"], log):
            show_log(log)
            raise Failed(f"apt does not take the repository with {named}")
        with open(log, "rb") as stream:
            if any(re.match(rb"[WE]:", line) for line in stream.read().split(b"\n")):
                show_log(log)
                raise Failed("apt warns of the repository")
        for package in packages:
            name, version, arch = package[:-len(".deb")].split("_", 2)
            log = os.path.join(scratch, "download.log")
            if not apt_logged(apt + ["download", f"{name}:{arch}={version}"], log, cwd=os.path.join(scratch, "debs")):
                show_log(log)
                raise Failed(f"apt cannot download {package} from the repository")
            downloaded = os.path.join(scratch, "debs", package)
            if not os.path.isfile(downloaded) or sums.sha256_of(downloaded) != listed[package]:
                raise Failed(f"the repository does not carry {package} with the sum in SHA256SUMS")
            util.say("check-signed", f"the repository carries {package} with the sum in SHA256SUMS")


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


def main(name, args):
    os.environ["LC_ALL"] = "C"
    if name == "check-signed":
        return check_signed(args)
    raise util.Stop(f"{name} is not a command of the signing module")
