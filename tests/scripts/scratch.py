"""What the release tool's tests make for themselves: OpenPGP keys in a
GnuPG home of their own, and small Debian packages."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import unittest.mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))


def needs(*programs):
    """Skips a test case where this machine lacks one of PROGRAMS, naming those that it lacks (gpg makes and uses
    secret keys only through gpg-agent, which Debian packages apart from gpg)."""
    missing = [program for program in programs if shutil.which(program) is None]
    return unittest.skipIf(missing, f"needs {', '.join(missing)}, not installed here")


def gpg(*args, **options):
    return subprocess.run(["gpg", "--batch", "--quiet", *args], check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, **options).stdout


class Keys:
    """COUNT signing keys in a GnuPG home of their own, which every gpg that
    the test runs uses, until close()."""

    def __init__(self, count):
        self.home = tempfile.mkdtemp(prefix="gnupg.")
        self.environ = unittest.mock.patch.dict(os.environ, {"GNUPGHOME": self.home})
        self.environ.start()
        self.fingerprints = []
        for number in range(count):
            gpg("--passphrase", "", "--quick-gen-key", f"x{number} <x{number}@program.invalid>", "ed25519", "sign",
                "never")
            listed = gpg("--with-colons", "--list-keys").decode().splitlines()
            self.fingerprints.append([line.split(":")[9] for line in listed
                                      if line.startswith("fpr:") and line.split(":")[9] not in self.fingerprints][0])

    def public(self, *fingerprints):
        """The armored public keys FINGERPRINTS, as bytes."""
        return gpg("--armor", "--export", *fingerprints)

    def secret(self, fingerprint):
        return gpg("--armor", "--export-secret-keys", fingerprint)

    def folder(self, parent, *fingerprints):
        """A folder of published keys in PARENT: each of FINGERPRINTS as <fingerprint>.asc."""
        folder = tempfile.mkdtemp(dir=parent)
        for fingerprint in fingerprints:
            with open(os.path.join(folder, f"{fingerprint}.asc"), "wb") as stream:
                stream.write(self.public(fingerprint))
        return folder

    def close(self):
        subprocess.run(["gpgconf", "--kill", "all"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.environ.stop()
        shutil.rmtree(self.home, ignore_errors=True)


def package(folder, name, version, arch, text="a file\n"):
    """Builds the small package NAME_VERSION_ARCH.deb into FOLDER, holding TEXT; returns its path."""
    work = tempfile.mkdtemp()
    try:
        os.makedirs(os.path.join(work, "DEBIAN"))
        os.makedirs(os.path.join(work, "usr/share/doc", name))
        with open(os.path.join(work, "usr/share/doc", name, "file"), "w") as stream:
            stream.write(text)
        with open(os.path.join(work, "DEBIAN/control"), "w") as stream:
            stream.write(f"Package: {name}\nVersion: {version}\nArchitecture: {arch}\n"
                         "Maintainer: x <x@program.invalid>\nDescription: a test package\n of two lines\n")
        path = os.path.join(folder, f"{name}_{version}_{arch}.deb")
        subprocess.run(["dpkg-deb", "--root-owner-group", "-Zgzip", "--build", work, path], check=True,
                       stdout=subprocess.DEVNULL, env=dict(os.environ, SOURCE_DATE_EPOCH="1"))
        return path
    finally:
        shutil.rmtree(work)


class KeysCase(unittest.TestCase):
    """A test case with COUNT keys of its own (cls.keys), and a scratch folder for each test (self.work)."""
    COUNT = 2

    @classmethod
    def setUpClass(cls):
        cls.keys = Keys(cls.COUNT)

    @classmethod
    def tearDownClass(cls):
        cls.keys.close()

    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)
