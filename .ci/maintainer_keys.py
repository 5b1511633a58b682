#!/usr/bin/python3
"""A maintainer's GnuPG home, and the keys that doc/releasing.md's part on
the signing keys makes in it (.ci/apt-keys):

  maintainer_keys.py home WORK

makes WORK/gnupg, which holds another secret key, gpg's default, and gives
gpg a passphrase through its loopback pinentry (its settings in the home's
gpg.conf, as CI has no terminal), and prints the default key's fingerprint;

  maintainer_keys.py made WORK

prints the fingerprints of keys A and B, one a line, as the part printed
them last in WORK/a.out and WORK/b.out, where each is the one key that the
part left in WORK/keys-a and WORK/keys-b, and not the other."""
import os
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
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
    print(other)


def made_problem(printed, kept):
    """What is wrong with the keys A and B, PRINTED (the last line of the
    part's output for each) and KEPT (the names of the files in keys/ after
    each); None where each is a new key."""
    a, b = printed
    new = f"{a}.asc" in kept[0] and f"{b}.asc" in kept[1] and a != b
    if not new or not all(signing.FINGERPRINT.fullmatch(key) for key in printed):
        return "doc/releasing.md's part on the signing keys made no key"
    return None


def made(work):
    printed = []
    for name in ("a", "b"):
        with open(os.path.join(work, f"{name}.out"), encoding="utf-8") as stream:
            lines = stream.read().splitlines()
        printed.append(lines[-1] if lines else "")
    problem = made_problem(printed, [os.listdir(os.path.join(work, f"keys-{name}")) for name in ("a", "b")])
    if problem:
        raise SystemExit(f"ci: {problem}")
    print("\n".join(printed))


def main(argv):
    if len(argv) != 3 or argv[1] not in ("home", "made"):
        print("usage: .ci/maintainer_keys.py home|made WORK", file=sys.stderr)
        return 2
    (home if argv[1] == "home" else made)(argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
