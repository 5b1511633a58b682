"""scripts/publish: each refusal, made before anything is signed or
written, publishing a small release whole, and running again after a
failure or after it published."""
import contextlib
import io
import os
import shutil
import subprocess
import unittest
import unittest.mock

import scratch
from release_tool import docblocks, project, publish, record, release, sums, util

ADDRESSES = ("repository https://example.org/apt\nreleases https://example.org/releases\n"
             "source https://example.org/program.git\nmaintainer A Maintainer <a@example.org>\n")
EPOCH = 1797897600
COMMIT = "c" * 40


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as stream:
        stream.write(text)


def built(folder, version="1.0.0", text="a file\n", commit=COMMIT):
    """A release of VERSION as scripts/release leaves it in FOLDER: a package, the record and SHA256SUMS."""
    os.makedirs(folder)
    package = scratch.package(folder, "program", version, "amd64", text)
    environment = record.Environment("bookworm", "amd64", [], [os.path.basename(package)], [("g++", "12")])
    checksums = [(sums.sha256_of(package), os.path.getsize(package), os.path.basename(package))]
    write(os.path.join(folder, record.name_of(version)), record.write(version, commit, EPOCH, checksums, [environment]))
    write(os.path.join(folder, sums.NAME), sums.text_of(folder, os.listdir(folder)))
    return folder


def tree(folder):
    """Every file under FOLDER, by its path there, with its bytes."""
    found = {}
    for where, _, files in os.walk(folder):
        for name in files:
            with open(os.path.join(where, name), "rb") as stream:
                found[os.path.relpath(os.path.join(where, name), folder)] = stream.read()
    return found


@scratch.needs("apt-ftparchive", "dpkg-deb", "gzip", "gpg", "gpg-agent", "gpgconf")
class Publish(scratch.KeysCase):
    """A project of its own (the addresses set, keys a and c published in
    keys/), the release in dist, and the site folder."""
    COUNT = 3

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.a, cls.b, cls.c = cls.keys.fingerprints
        # c: published, but its secret key is not at hand
        scratch.gpg("--yes", "--delete-secret-keys", cls.c)

    def setUp(self):
        super().setUp()
        self.top = os.path.join(self.work, "top")
        for name in ("LICENSE", "cmake/targets.txt"):
            os.makedirs(os.path.dirname(os.path.join(self.top, name)), exist_ok=True)
            shutil.copy(os.path.join(project.TOP, name), os.path.join(self.top, name))
        write(os.path.join(self.top, "cmake/addresses.txt"), ADDRESSES)
        write(os.path.join(self.top, "CMakeLists.txt"), "project(program VERSION 1.0.0)\n")
        self.readme(f"fingerprints={self.a}")
        os.makedirs(os.path.join(self.top, "keys"))
        for key in (self.a, self.c):
            with open(os.path.join(self.top, "keys", f"{key}.asc"), "wb") as stream:
                stream.write(self.keys.public(key))
        self.dist = built(os.path.join(self.work, "dist"))
        self.site = os.path.join(self.work, "site")
        for patch in (unittest.mock.patch.object(project, "TOP", self.top),
                      unittest.mock.patch.dict(os.environ, {"PROGRAM_SITE": self.site, "PROGRAM_SIGNING_KEY": self.a}),
                      unittest.mock.patch.object(publish.signing, "terminal_for_gpg", lambda: None)):
            patch.start()
            self.addCleanup(patch.stop)
        os.environ.pop("PROGRAM_KEYS", None)
        os.environ.pop("GPG_TTY", None)

    def readme(self, line):
        write(os.path.join(self.top, "README.md"), f"# program\n\n```sh\n{line}\n```\n")

    def run_publish(self, *args):
        """scripts/publish ARGS: its status and what it said."""
        output = io.StringIO()
        with contextlib.redirect_stdout(output):
            status = publish.main("publish", list(args))
        return status, output.getvalue()

    def refusal(self, *args):
        with self.assertRaises(util.Refused) as caught:
            self.run_publish(*args)
        return str(caught.exception)

    def test_each_refusal_comes_before_anything_is_written(self):
        other = built(os.path.join(self.work, "other"), text="another file\n")
        unlisted = built(os.path.join(self.work, "unlisted"))
        write(os.path.join(unlisted, "program_1.0.0_amd64.deb"), "changed\n")
        no_sums = built(os.path.join(self.work, "no-sums"))
        os.remove(os.path.join(no_sums, sums.NAME))
        a_file = os.path.join(self.work, "a-file")
        write(a_file, "")

        def environ(**values):
            return lambda: unittest.mock.patch.dict(os.environ, values)

        def readme(line):
            return lambda: contextlib.nullcontext(self.readme(line))

        def addresses(text):
            return lambda: contextlib.nullcontext(write(os.path.join(self.top, "cmake/addresses.txt"), text))

        def published_other():
            status, _ = self.run_publish(other)
            self.assertEqual(status, 0)
            return contextlib.nullcontext()

        def unwritable():
            return unittest.mock.patch.object(publish.os, "access", lambda path, mode: path != self.site)

        cases = [
            ("no site", environ(PROGRAM_SITE=""), self.dist, "PROGRAM_SITE names the folder to publish in"),
            ("no key", environ(PROGRAM_SIGNING_KEY=""), self.dist, "PROGRAM_SIGNING_KEY names no key"),
            ("a placeholder key", environ(PROGRAM_SIGNING_KEY="YOUR-KEY-FINGERPRINT"), self.dist,
             "PROGRAM_SIGNING_KEY is not a list of keys' fingerprints"),
            ("a key that is not published", environ(PROGRAM_SIGNING_KEY=self.b), self.dist,
             f"the signing key {self.b} is not among the published keys"),
            ("a key whose secret key is not at hand", environ(PROGRAM_SIGNING_KEY=self.c), self.dist,
             f"the secret key of {self.c} is not in this user's GnuPG home"),
            ("a site that cannot be made", environ(PROGRAM_SITE=os.path.join(a_file, "site")), self.dist,
             "cannot be made (Not a directory): make it and give it to"),
            ("a site that this user cannot write", unwritable, self.dist,
             f"{self.site} is not a folder that {publish.user()} can write: give the site folder to "
             f"{publish.user()}, say with sudo chown -R {publish.user()}: {self.site}, and run this again"),
            ("placeholder addresses", addresses(ADDRESSES.replace("example.org/apt", "program.invalid/apt")),
             self.dist, "cmake/addresses.txt still gives placeholder addresses under .invalid (repository), which"),
            ("the README's fingerprints not yet published", readme("fingerprints=none-published-yet"), self.dist,
             f"the README's fingerprints= line gives none-published-yet, but the keyring that this release "
             f"publishes (of keys/) holds {' '.join(sorted([self.a, self.c]))}: write fingerprints=\""),
            ("the README's fingerprints of one key but not the other", readme(f"fingerprints={self.a}"),
             self.dist, f"holds {' '.join(sorted([self.a, self.c]))}"),
            ("no SHA256SUMS", environ(), no_sums, "holds no SHA256SUMS"),
            ("a file that is not the one SHA256SUMS lists", environ(), unlisted,
             "program_1.0.0_amd64.deb is not the file that its SHA256SUMS lists"),
            ("the version published with other files", published_other, self.dist,
             "holds version 1.0.0 with other files: a published version never changes"),
        ]
        both = f'fingerprints="{" ".join(sorted([self.a, self.c]))}"'
        for what, setting, dist, message in cases:
            with self.subTest(what):
                shutil.rmtree(self.site, ignore_errors=True)
                self.readme(both)
                write(os.path.join(self.top, "cmake/addresses.txt"), ADDRESSES)
                with setting():
                    before = tree(self.site)
                    for args in (["--check", dist], [dist]):
                        self.assertIn(message, self.refusal(*args))
                        self.assertEqual(tree(self.site), before)

    def test_the_repository_holding_another_package_of_the_version_is_refused(self):
        self.readme(f'fingerprints="{" ".join(sorted([self.a, self.c]))}"')
        other = built(os.path.join(self.work, "other"), text="another file\n")
        self.assertEqual(self.run_publish(other)[0], 0)
        shutil.rmtree(os.path.join(self.site, "releases"))
        before = tree(self.site)
        self.assertIn("the repository holds another program_1.0.0_amd64.deb; a version's package may not change",
                      self.refusal("--check", self.dist))
        self.assertEqual(tree(self.site), before)

    def test_a_key_that_cannot_ask_for_its_passphrase_is_refused_saying_what_to_do(self):
        scratch.gpg("--passphrase", "a passphrase", "--pinentry-mode", "loopback", "--quick-gen-key",
                    "locked <locked@program.invalid>", "ed25519", "sign", "never")
        listed = scratch.gpg("--with-colons", "--list-keys", "locked").decode().splitlines()
        locked = next(line.split(":")[9] for line in listed if line.startswith("fpr:"))
        self.addCleanup(scratch.gpg, "--yes", "--delete-secret-and-public-keys", locked)
        with open(os.path.join(self.top, "keys", f"{locked}.asc"), "wb") as stream:
            stream.write(self.keys.public(locked))
        self.readme(f'fingerprints="{" ".join(sorted([self.a, self.c, locked]))}"')
        with unittest.mock.patch.dict(os.environ, {"PROGRAM_SIGNING_KEY": locked}):
            message = self.refusal("--check", self.dist)
        self.assertIn(f"gpg cannot sign with {locked} (", message)
        self.assertIn("it has no terminal to ask for the passphrase on; in a terminal, run export GPG_TTY=$(tty), "
                      "then this again", message)
        self.assertFalse(os.path.exists(os.path.join(self.site, "apt")))

    def test_a_release_is_published_whole_and_again_only_said_to_be(self):
        self.readme(f'fingerprints="{" ".join(sorted([self.a, self.c]))}"')
        status, said = self.run_publish("--check", self.dist)
        self.assertEqual((status, os.listdir(self.site)), (0, []))
        self.assertIn(f"publish: nothing refuses publishing 1.0.0 in {self.site}, signed with {self.a}\n", said)
        status, said = self.run_publish(self.dist)
        self.assertEqual(status, 0)
        folder = os.path.join(self.site, "releases", "1.0.0")
        self.assertEqual(sorted(os.listdir(folder)), sorted(os.listdir(self.dist)))
        self.assertEqual(sorted(os.listdir(folder)), ["SHA256SUMS", "SHA256SUMS.sig", "program-1.0.0.record",
                                                      "program-archive-keyring.pgp", "program_1.0.0_amd64.deb"])
        keyring = os.path.join(self.site, "apt", "program-archive-keyring.pgp")
        subprocess.run(["gpgv", "--keyring", keyring, os.path.join(folder, "SHA256SUMS.sig"),
                        os.path.join(folder, "SHA256SUMS")], check=True, stderr=subprocess.DEVNULL)
        whole = tree(self.site)
        for args in (["--check", self.dist], [self.dist]):
            with self.subTest(args=args):
                status, said = self.run_publish(*args)
                self.assertEqual(status, 0)
                self.assertEqual(said, f"publish: version 1.0.0 is published with these files, in {folder}; "
                                 "nothing to do\n")
                self.assertEqual(tree(self.site), whole)

    def test_a_run_that_fails_at_any_step_is_finished_by_the_next(self):
        self.readme(f'fingerprints="{" ".join(sorted([self.a, self.c]))}"')
        steps = [("signing", publish.signing, "sign"), ("publishing the index", publish.aptrepo.os, "symlink"),
                 ("copying the files", publish.shutil, "copy2"), ("the folder of the version", publish.os, "rename")]
        for what, module, name in steps:
            with self.subTest(what):
                shutil.rmtree(self.site, ignore_errors=True)
                with unittest.mock.patch.object(module, name, side_effect=OSError(28, "No space left on device")):
                    with self.assertRaises((OSError, util.Stop)):
                        self.run_publish(self.dist)
                self.assertFalse(os.path.exists(os.path.join(self.site, "releases", "1.0.0")))
                status, _ = self.run_publish(self.dist)
                self.assertEqual(status, 0)
                self.assertEqual(sorted(os.listdir(os.path.join(self.site, "releases"))), ["1.0.0"])
                self.assertTrue(os.path.isfile(os.path.join(self.site, "apt/pool/main/p/program",
                                                            "program_1.0.0_amd64.deb")))

    def test_a_release_of_a_version_published_of_another_commit_is_refused_before_it_builds(self):
        self.readme(f'fingerprints="{" ".join(sorted([self.a, self.c]))}"')
        self.assertEqual(self.run_publish(self.dist)[0], 0)
        with contextlib.redirect_stdout(io.StringIO()) as said:
            self.assertIsNone(release.site_ready(self.site, "1.0.0", COMMIT, EPOCH))
        self.assertIn(f"version 1.0.0 is published of this commit, {COMMIT}", said.getvalue())
        with self.assertRaises(util.Refused) as caught:
            release.site_ready(self.site, "1.0.0", "d" * 40, EPOCH)
        self.assertIn(f"holds version 1.0.0 of commit {COMMIT}, not of this one", str(caught.exception))
        self.assertEqual(release.site_ready(self.site, "1.0.1", "d" * 40, EPOCH), [self.a])

    def test_a_check_before_the_build_checks_the_version_checked_out(self):
        self.readme(f'fingerprints="{" ".join(sorted([self.a, self.c]))}"')
        write(os.path.join(self.top, "CMakeLists.txt"), "project(program VERSION 1.0.1)\n")
        write(os.path.join(self.top, "CHANGELOG.md"), "# Changelog\n\n## [1.0.1] - 2026-12-30\n")
        absent = os.path.join(self.work, "absent")
        for what, dist in [("no build yet", absent), ("the build of an earlier version", self.dist)]:
            with self.subTest(what):
                status, said = self.run_publish("--check", dist)
                self.assertEqual(status, 0)
                self.assertIn(f"publish: nothing refuses publishing 1.0.1 in {self.site} once it is built", said)
        self.assertEqual((os.path.exists(absent), os.listdir(self.site)), (False, []))
        with unittest.mock.patch.dict(os.environ, {"PROGRAM_SIGNING_KEY": self.c}):
            self.assertIn(f"the secret key of {self.c} is not in this user's GnuPG home",
                          self.refusal("--check", absent))
        self.assertEqual(self.run_publish(self.dist)[0], 0)
        write(os.path.join(self.top, "CMakeLists.txt"), "project(program VERSION 1.0.0)\n")
        self.assertIn("version 1.0.0 is published already", self.refusal("--check", absent))


class Release(unittest.TestCase):
    def test_a_build_that_fails_to_publish_is_left_with_the_command_that_finishes_it(self):
        failures = [("signing", util.Stop("signing Release failed (status 2)", util.FAILED), 3),
                    ("a refusal", util.Refused("the repository holds another program_1.0.0_amd64.deb"), 2),
                    ("a full disk", OSError(28, "No space left on device"), 3)]
        for what, failure, status in failures:
            with self.subTest(what), unittest.mock.patch.object(release.publish, "published", side_effect=failure), \
                    contextlib.redirect_stderr(io.StringIO()) as said:
                self.assertEqual(release.published(os.path.join(os.getcwd(), "dist"), "/srv/my site", "1.0.0",
                                                   ["A" * 40, "B" * 40], EPOCH), status)
                lines = said.getvalue().splitlines()
                self.assertIn(str(failure), lines[0])
                self.assertEqual(lines[1], "release: the release is built, unsigned, in dist; once the cause above is "
                                 f"mended, this signs and publishes it: PROGRAM_SITE='/srv/my site' "
                                 f"PROGRAM_SIGNING_KEY='{'A' * 40} {'B' * 40}' scripts/publish dist")


class Fingerprints(unittest.TestCase):
    def test_the_readme_line_is_read_as_the_shell_reads_it(self):
        cases = [("one", "fingerprints=A\n", ["A"]), ("several, quoted", 'x\nfingerprints="A B"\n', ["A B"]),
                 ("single quotes", "fingerprints='A B'\n", ["A B"]), ("none", "keys=A\n", []),
                 ("two lines", "fingerprints=A\nfingerprints=B\n", ["A", "B"]),
                 ("not at a line's start", " fingerprints=A\n", [])]
        for what, text, expected in cases:
            with self.subTest(what):
                self.assertEqual(docblocks.values_of(text, "fingerprints"), expected)


if __name__ == "__main__":
    unittest.main()
