""".ci/shared/pinentry.py as gpg-agent runs it: the Assuan dialogue, the
passphrase given only where a terminal is named, each request recorded,
and a real gpg-agent that makes and uses a key through it."""
import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PINENTRY = os.path.join(HERE, "pinentry.py")


class Pinentry(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.scratch)
        self.program = os.path.join(self.scratch, "pinentry")
        shutil.copy(PINENTRY, self.program)
        with open(f"{self.program}.passphrase", "w") as stream:
            stream.write("a pass%phrase\n")
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        self.tty = os.ttyname(slave)

    def record(self):
        with open(f"{self.program}.log") as stream:
            return [line.split(" ", 1)[1] for line in stream.read().splitlines()]

    def test_the_passphrase_is_given_only_on_a_terminal(self):
        for name, options, reply, recorded in [
            ("a terminal", [f"OPTION ttyname={self.tty}"], ["D a pass%25phrase", "OK"], f"asked on {self.tty}"),
            ("no terminal named", [], ["ERR 83918950 Inappropriate ioctl for device <Pinentry>"],
             "refused: no terminal"),
            ("what tty prints off one", ["OPTION ttyname=not a tty"],
             ["ERR 83918950 Inappropriate ioctl for device <Pinentry>"], "refused: no terminal"),
        ]:
            with self.subTest(name):
                requests = [*options, "SETDESC Please enter", "GETINFO pid", "GETPIN", "BYE"]
                dialogue = "".join(f"{line}\n" for line in requests)
                done = subprocess.run([self.program], input=dialogue, capture_output=True, text=True, check=True)
                said = done.stdout.splitlines()
                self.assertEqual(said[0], "OK Pleased to meet you")
                self.assertRegex(said[len(options) + 2], r"^D [0-9]+$")
                self.assertEqual(said[len(options) + 4:], [*reply, "OK"])
                self.assertEqual(self.record()[-1], recorded)
        self.assertEqual(len(self.record()), 3)

    @unittest.skipUnless(shutil.which("gpg-agent"), "gpg-agent is not installed")
    def test_gpg_agent_makes_and_uses_a_key_through_it(self):
        home = os.path.join(self.scratch, "gnupg")
        os.mkdir(home, 0o700)
        with open(os.path.join(home, "gpg-agent.conf"), "w") as stream:
            stream.write(f"pinentry-program {self.program}\ndefault-cache-ttl 0\nmax-cache-ttl 0\n")
        environment = dict(os.environ, GNUPGHOME=home, GPG_TTY=self.tty)
        self.addCleanup(subprocess.run, ["gpgconf", "--kill", "all"], env=environment)
        gpg = ["gpg", "--quiet", "--batch", "--no-tty"]
        subprocess.run([*gpg, "--quick-gen-key", "k <k@a.invalid>", "ed25519", "sign", "1y"], env=environment,
                       check=True, stdin=subprocess.DEVNULL, capture_output=True)
        made = len(self.record())
        signed = subprocess.run([*gpg, "--local-user", "k <k@a.invalid>", "--detach-sign"], env=environment,
                                input=b"data", capture_output=True)
        self.assertEqual(signed.returncode, 0, signed.stderr)
        del environment["GPG_TTY"]
        unsigned = subprocess.run([*gpg, "--local-user", "k <k@a.invalid>", "--detach-sign"], env=environment,
                                  input=b"data", capture_output=True)
        self.assertNotEqual(unsigned.returncode, 0)
        self.assertIn(b"Inappropriate ioctl for device", unsigned.stderr)
        self.assertGreater(made, 0)
        self.assertEqual(self.record()[made:], [f"asked on {self.tty}", "refused: no terminal"])


if __name__ == "__main__":
    unittest.main()
