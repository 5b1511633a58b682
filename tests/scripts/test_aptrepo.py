"""scripts/repository (the release tool's aptrepo module): the fixed order
of its index files' entries, and repositories made of small packages, each
published in one step or, refused, left as they were."""
import contextlib
import io
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import unittest.mock

import scratch
from release_tool import aptrepo, util


def paragraph(name, arch, version):
    return (f"Package: {name}\nArchitecture: {arch}\nVersion: {version}\nDescription: a package\n"
            f" of two lines\n").encode()


class IndexOrder(unittest.TestCase):
    def test_packages_paragraphs_are_in_the_order_of_their_text(self):
        # By name ("program" before "program-archive-keyring", whose name
        # goes on), then architecture, then version, byte by byte.
        ordered = [paragraph("program", "all", "1.0.0"), paragraph("program", "amd64", "1.0.0"),
                   paragraph("program", "amd64", "1.10.0"), paragraph("program", "amd64", "1.9.0"),
                   paragraph("program-archive-keyring", "all", "1.0.0")]
        cases = {
            "reversed": b"\n".join(reversed(ordered)) + b"\n",
            "shuffled, with extra empty lines": b"\n\n" + b"\n\n\n".join(ordered[2:] + ordered[:2]) + b"\n\n\n",
            "the last without its empty line": b"\n".join(ordered[::-1]),
        }
        for what, data in cases.items():
            with self.subTest(what):
                self.assertEqual(aptrepo.ordered_packages(data), b"\n".join(ordered) + b"\n")
        self.assertEqual(aptrepo.ordered_packages(b""), b"")

    def test_release_checksum_lines_are_sorted_within_each_list(self):
        release = (b"Origin: program\nDate: Tue, 22 Dec 2026 00:00:00 UTC\nMD5Sum:\n"
                   b" ff 10 main/binary-amd64/Packages\n 0a 20 main/binary-arm64/Packages\n"
                   b" 0a 19 main/binary-amd64/Packages.gz\nSHA256:\n 99 10 main/binary-amd64/Packages\n"
                   b" 11 20 main/binary-arm64/Packages\n")
        self.assertEqual(aptrepo.ordered_release(release), (
            b"Origin: program\nDate: Tue, 22 Dec 2026 00:00:00 UTC\nMD5Sum:\n"
            b" 0a 19 main/binary-amd64/Packages.gz\n 0a 20 main/binary-arm64/Packages\n"
            b" ff 10 main/binary-amd64/Packages\nSHA256:\n 11 20 main/binary-arm64/Packages\n"
            b" 99 10 main/binary-amd64/Packages\n"))
        self.assertEqual(aptrepo.ordered_release(b"A: b\n c\n a"), b"A: b\n a\n c\n")

    def test_the_release_date_is_in_utc_in_english(self):
        self.assertEqual(aptrepo.release_date(1797897600), "Tue, 22 Dec 2026 00:00:00 UTC")

    def test_the_date_is_source_date_epoch_or_the_one_record_s(self):
        epoch = "Source-Date-Epoch: 1797897600\n"
        cases = [  # SOURCE_DATE_EPOCH, the records' texts, the date or None where refused
            ("86400", {"program-1.0.0.record": epoch}, 86400),
            ("", {"program-1.0.0.record": "Version: 1.0.0\n" + epoch}, 1797897600),
            ("", {}, None),
            ("", {"program-1.0.0.record": "Version: 1.0.0\n"}, None),
            ("", {"program-1.0.0.record": epoch, "program-1.1.0.record": epoch}, None),
            ("1e9", {"program-1.0.0.record": epoch}, None),
            # near misses of the record's name and of its field
            ("", {"program-1.0.0.record.old": epoch}, None),
            ("", {"PROGRAM-1.0.0.record": epoch}, None),
            ("", {"program-1.0.0.record": epoch.lower()}, None),
            ("", {"program-1.0.0.record": "X-" + epoch}, None),
            ("", {"program-1.0.0.record": epoch.replace("\n", " seconds\n")}, None),
        ]
        for setting, records, expected in cases:
            with self.subTest(setting=setting, records=records), tempfile.TemporaryDirectory() as dist:
                for name, text in records.items():
                    with open(os.path.join(dist, name), "w") as stream:
                        stream.write(text)
                environ = {"SOURCE_DATE_EPOCH": setting}
                if expected is None:
                    self.assertRaises(util.Refused, aptrepo.epoch_of, dist, environ)
                else:
                    self.assertEqual(aptrepo.epoch_of(dist, environ), expected)


class Names(unittest.TestCase):
    def folder(self, names):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        for name in names:
            os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
            open(os.path.join(folder, name), "w").close()
        return folder

    def test_an_index_for_each_architecture_but_all_as_the_names_spell_it(self):
        pool = ["pool/main/p/program/program_1.0.0_amd64.deb", "pool/main/p/program/program_1.0.0_ALL.deb",
                "pool/main/p/program/program_1.0.0_allx.deb", "pool/main/p/program/program_1.0.0_arm64.deb.part",
                "pool/main/p/program-archive-keyring/program-archive-keyring_1.0.0_all.deb"]
        self.assertEqual(aptrepo.architectures(self.folder(pool)), ["ALL", "allx", "amd64"])

    def test_packages_of_versions_that_only_begin_alike_are_several_versions(self):
        dist = self.folder(["program_1.0_amd64.deb", "program_1.0.0_arm64.deb"])
        packages = sorted(os.path.join(dist, name) for name in os.listdir(dist))
        with self.assertRaises(util.Refused) as caught:
            aptrepo.signed_keyring(self.folder([]), dist, packages, [], 0)
        self.assertIn("holds packages of several versions", str(caught.exception))

    def test_a_package_whose_version_only_begins_alike_is_another_package(self):
        repo = self.folder(["pool/main/p/program/program_1.0_amd64.deb"])
        dist = self.folder([])
        with open(os.path.join(dist, "program_1.0.0_amd64.deb"), "w") as stream:
            stream.write("other bytes\n")
        aptrepo.add_packages(repo, [os.path.join(dist, "program_1.0.0_amd64.deb")])
        self.assertEqual(os.listdir(os.path.join(repo, ".next/pool/main/p/program")), ["program_1.0.0_amd64.deb"])


@scratch.needs("apt-ftparchive", "dpkg-deb", "gzip")
class Repository(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)
        self.repo = os.path.join(self.work, "repo")
        self.output = io.StringIO()

    def release(self, version, arches=("amd64", "arm64"), text="a file\n"):
        dist = tempfile.mkdtemp(dir=self.work)
        for arch in arches:
            scratch.package(dist, "program", version, arch, text)
        return dist

    def update(self, dist, keys=(), epoch=1797897600):
        with contextlib.redirect_stdout(self.output):
            aptrepo.update(self.repo, dist, list(keys), epoch)

    def index(self, arch):
        with open(os.path.join(self.repo, f"dists/stable/main/binary-{arch}/Packages"), "rb") as stream:
            return stream.read()

    def test_each_version_stays_in_the_pool_and_its_index(self):
        self.update(self.release("1.0.0"))
        first, oldest = scratch.tree(self.repo), os.readlink(os.path.join(self.repo, "dists/stable"))
        self.update(self.release("1.10.0"))
        earlier = os.readlink(os.path.join(self.repo, "dists/stable"))
        self.update(self.release("1.9.0", ["amd64"]))
        pool = sorted(os.listdir(os.path.join(self.repo, "pool/main/p/program")))
        self.assertEqual(pool, ["program_1.0.0_amd64.deb", "program_1.0.0_arm64.deb", "program_1.10.0_amd64.deb",
                                "program_1.10.0_arm64.deb", "program_1.9.0_amd64.deb"])
        versions = [line for line in self.index("amd64").split(b"\n") if line.startswith(b"Version: ")]
        self.assertEqual(versions, [b"Version: 1.0.0", b"Version: 1.10.0", b"Version: 1.9.0"])
        self.assertNotIn(b"1.9.0", self.index("arm64"))
        # Published by replacing one link; the last index and the one before
        # it, which a client may still be reading, are kept.
        link = os.readlink(os.path.join(self.repo, "dists/stable"))
        self.assertRegex(link, r"^\.stable-[0-9a-f]{16}$")
        self.assertEqual(sorted(os.listdir(os.path.join(self.repo, "dists"))), sorted([link, earlier, "stable"]))
        self.assertNotIn(oldest, (link, earlier))
        self.assertNotIn(".next", os.listdir(self.repo))
        with open(os.path.join(self.repo, "dists/stable/Release"), "rb") as stream:
            release = stream.read()
        self.assertTrue(release.startswith(b"Architectures: amd64 arm64\n"))
        self.assertIn(b"\nDate: Tue, 22 Dec 2026 00:00:00 UTC\n", release)
        self.assertIn("repository: no PROGRAM_SIGNING_KEY: the repository and SHA256SUMS are unsigned\n",
                      self.output.getvalue())
        # The same packages into the same repository give the same bytes.
        again = os.path.join(self.work, "again")
        self.repo = again
        self.update(self.release("1.0.0"))
        self.assertEqual(scratch.tree(again), first)

    def test_a_refused_run_leaves_the_repository_as_it_was(self):
        dist = self.release("1.0.0")
        self.update(dist)
        before = scratch.tree(self.repo)
        empty = tempfile.mkdtemp(dir=self.work)
        mixed = self.release("1.1.0", ["amd64"])
        shutil.copy(os.path.join(dist, "program_1.0.0_arm64.deb"), mixed)
        cases = [
            ("a version's package changed", self.release("1.0.0", text="another file\n"), [],
             "the repository holds another program_1.0.0_amd64.deb; a version's package may not change"),
            ("no package", empty, [], f"{empty} holds no package program_<version>_<arch>.deb"),
            ("packages of several versions, signed", mixed, ["A" * 40], f"{mixed} holds packages of several versions"),
        ]
        for what, dist, keys, message in cases:
            with self.subTest(what):
                with self.assertRaises(util.Refused) as caught:
                    self.update(dist, keys)
                self.assertEqual(str(caught.exception), message)
                self.assertEqual(scratch.tree(self.repo), before)

    def test_a_run_killed_at_any_step_of_its_publishing_leaves_a_repository_that_the_next_mends(self):
        first, second = self.release("1.0.0"), self.release("1.1.0")
        self.update(first)
        self.update(second)
        whole, after = scratch.tree(self.repo), self.index("amd64")
        # The run that adds SECOND, killed (SIGKILL) at its Nth rename, replace or link.
        killed = ("import os, signal, sys\n"
                  f"sys.path.insert(0, {os.path.join(scratch.HERE, '..', '..', 'scripts')!r})\n"
                  "from release_tool import aptrepo\n"
                  "calls = [0]\n"
                  "def dying(real):\n"
                  "    def call(*args, **options):\n"
                  "        calls[0] += 1\n"
                  "        if calls[0] == int(sys.argv[1]):\n"
                  "            os.kill(os.getpid(), signal.SIGKILL)\n"
                  "        return real(*args, **options)\n"
                  "    return call\n"
                  "os.rename, os.replace, os.symlink = (dying(call) for call in (os.rename, os.replace, os.symlink))\n"
                  "aptrepo.update(sys.argv[2], sys.argv[3], [], 1797897600)\n")
        step = 0
        while True:
            step += 1
            self.repo = os.path.join(self.work, f"killed-{step}")
            self.update(first)
            before = self.index("amd64")
            done = subprocess.run([sys.executable, "-B", "-c", killed, str(step), self.repo, second],
                                  stdout=subprocess.DEVNULL)
            if done.returncode == 0:
                break
            with self.subTest(step=step):
                self.assertEqual(done.returncode, -signal.SIGKILL)
                # Users see the repository before the run, or after it, whole.
                served = self.index("amd64")
                self.assertIn(served, (before, after))
                for line in served.decode().splitlines():
                    if line.startswith("Filename: "):
                        self.assertTrue(os.path.isfile(os.path.join(self.repo, line.split(" ", 1)[1])), line)
                self.update(second)
                self.assertEqual(scratch.tree(self.repo), whole)
        self.assertGreater(step, 3)

    def test_the_index_before_the_published_one_stays_and_older_ones_go(self):
        cases = [("the published, the one before, older ones", [".stable-c", ".stable-b", ".stable-a", "stable"],
                  ".stable-c", ".stable-b", [".stable-a"]),
                 ("a first index", [".stable-a", "stable"], ".stable-a", None, []),
                 ("one left by a stopped run goes", [".stable-c", ".stable-x", ".stable-b", "stable", ".stable.link"],
                  ".stable-c", ".stable-b", [".stable-x"]),
                 ("the folder from before the link stays", [".stable-c", ".stable-before", "stable"], ".stable-c",
                  ".stable-before", [])]
        for what, names, index, before, old in cases:
            with self.subTest(what):
                self.assertEqual(aptrepo.old_indexes(names, index, before), old)

    def test_the_same_index_published_again_keeps_the_one_before(self):
        self.update(self.release("1.0.0"))
        first = os.readlink(os.path.join(self.repo, "dists/stable"))
        second = self.release("1.1.0")
        self.update(second)
        whole = scratch.tree(self.repo)
        self.update(second)
        self.assertEqual(scratch.tree(self.repo), whole)
        self.assertIn(first, os.listdir(os.path.join(self.repo, "dists")))

    def test_an_old_repository_of_a_folder_dists_stable_gets_the_link(self):
        self.update(self.release("1.0.0"))
        stable = os.path.join(self.repo, "dists/stable")
        target = os.path.join(self.repo, "dists", os.readlink(stable))
        os.remove(stable)
        os.rename(target, stable)
        with open(os.path.join(self.repo, "program.sources"), "w") as stream:
            stream.write("Types: deb\n")
        self.update(self.release("1.1.0"))
        self.assertTrue(os.path.islink(stable))
        # the link, its index, and the old folder, which a client may still be reading
        self.assertEqual(len(os.listdir(os.path.join(self.repo, "dists"))), 3)
        self.assertTrue(os.path.isdir(os.path.join(self.repo, "dists/.stable-before")))
        self.assertFalse(os.path.exists(os.path.join(self.repo, "program.sources")))


@scratch.needs("apt-ftparchive", "dpkg-deb", "gzip", "gpg", "gpg-agent", "gpgconf")
class Signed(scratch.KeysCase):
    def setUp(self):
        super().setUp()
        self.dist = tempfile.mkdtemp(dir=self.work)
        scratch.package(self.dist, "program", "1.0.0", "amd64")
        with open(os.path.join(self.dist, "SHA256SUMS"), "w") as stream:
            stream.write("0" * 64 + "  program_1.0.0_amd64.deb\n")
        self.repo = os.path.join(self.work, "repo")

    def update(self, published, signers):
        environ = unittest.mock.patch.dict(os.environ, {"PROGRAM_KEYS": self.keys.folder(self.work, *published)})
        output = io.StringIO()
        with environ, contextlib.redirect_stdout(output):
            aptrepo.update(self.repo, self.dist, signers, 1797897600)
        return output.getvalue()

    def test_signed_with_a_published_key_and_its_keyring_published(self):
        a, b = self.keys.fingerprints
        output = self.update([a, b], [a])
        self.assertIn(f"repository: {self.repo} signed with {a}\n", output)
        self.assertEqual(sorted(line[2:] for line in output.splitlines() if line.startswith("  ")), sorted([a, b]))
        keyring = os.path.join(self.repo, "program-archive-keyring.pgp")
        with open(keyring, "rb") as stream, open(os.path.join(self.dist, "program-archive-keyring.pgp"), "rb") as copy:
            self.assertEqual(stream.read(), copy.read())
        stable = os.path.join(self.repo, "dists/stable")
        for signature, signed in (("InRelease", None), ("Release.gpg", "Release")):
            command = ["gpgv", "--keyring", keyring, os.path.join(stable, signature)]
            self.assertEqual(subprocess.run(command + ([os.path.join(stable, signed)] if signed else []),
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode, 0)
        self.assertTrue(os.path.isfile(os.path.join(self.dist, "SHA256SUMS.sig")))
        self.assertIn(b"Package: program-archive-keyring\n", self.index())

    def index(self):
        with open(os.path.join(self.repo, "dists/stable/main/binary-amd64/Packages"), "rb") as stream:
            return stream.read()

    def test_each_signing_publishes_a_folder_of_its_own(self):
        a, b = self.keys.fingerprints
        self.update([a, b], [a])
        signed = os.readlink(os.path.join(self.repo, "dists/stable"))
        self.update([a, b], [b])
        again = os.readlink(os.path.join(self.repo, "dists/stable"))
        self.assertNotEqual(again, signed)
        self.assertEqual(sorted(os.listdir(os.path.join(self.repo, "dists"))), sorted([signed, again, "stable"]))
        self.update([a, b], [])
        self.assertFalse(os.path.exists(os.path.join(self.repo, "dists/stable/InRelease")))

    def test_the_same_index_made_afresh_is_named_alike_whatever_its_signatures(self):
        a, b = self.keys.fingerprints
        self.update([a, b], [a])
        first = os.readlink(os.path.join(self.repo, "dists/stable"))
        shutil.rmtree(self.repo)
        self.update([a, b], [b])
        self.assertEqual(os.readlink(os.path.join(self.repo, "dists/stable")), first)

    def test_a_signing_key_that_is_not_published_is_refused(self):
        a, b = self.keys.fingerprints
        # another key, and a fingerprint that only begins with a published one
        for signers, unknown in (([a, b], b), ([a + "0" * 24], a + "0" * 24)):
            with self.subTest(unknown=unknown):
                with self.assertRaises(util.Refused) as caught:
                    self.update([a], signers)
                self.assertEqual(str(caught.exception), f"the signing key {unknown} is not among the published keys"
                                 " (keys/<fingerprint>.asc), so users' keyrings would not hold it")
                self.assertEqual(scratch.tree(self.repo), {"pool": None, "dists": None})

    def test_a_refusal_of_the_keyring_package_is_said_by_it(self):
        a, _ = self.keys.fingerprints
        folder = self.keys.folder(self.work)
        with open(os.path.join(folder, f"{a}.asc"), "wb") as stream:
            stream.write(self.keys.secret(a))
        with unittest.mock.patch.dict(os.environ, {"PROGRAM_KEYS": folder}), self.assertRaises(util.Refused) as caught:
            aptrepo.update(self.repo, self.dist, [a], 1797897600)
        self.assertEqual(caught.exception.tool, "keyring-package")
        self.assertIn(f"{a}.asc is not one public key", str(caught.exception))


if __name__ == "__main__":
    unittest.main()
