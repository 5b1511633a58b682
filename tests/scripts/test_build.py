"""The decisions of the release tool's builds and roots: what each root is
asked to build, what it holds as the record lists it, how its hooks are
quoted, which mirrors it is made from, and which recorded versions apt's
answer lacks; on a machine whose apt is made up, what the tool takes of
it, and the versions that mirrors served here lack."""
import functools
import hashlib
import http.server
import os
import subprocess
import sys
import tempfile
import threading
import unittest
import unittest.mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import scratch  # noqa: E402
from release_tool import archive, build, host, project, roots, signing  # noqa: E402

TABLE = project.parse_targets("""
amd64  x86_64-linux-musl   x86_64-linux-gnu   x86_64-linux-musl   x86_64   -  12  deb
arm64  aarch64-linux-musl  aarch64-linux-gnu  aarch64-linux-musl  aarch64  -  12  deb
i386   i686-linux-musl     i686-linux-gnu     i386-linux-musl     i386     -  12  -
riscv64 riscv64-linux-musl riscv64-linux-gnu  riscv64-linux-musl  riscv64  -  13  -
""")


class Builds(unittest.TestCase):
    def test_each_release_is_asked_for_its_targets_and_the_first_for_the_source(self):
        self.assertEqual(build.what_to_build(TABLE, 12, "amd64"), [
            "static:build/static:", "package:build/package:",
            "static-cross:build/static-arm64:PROGRAM_ARCH=arm64",
            "package-cross:build/package-arm64:PROGRAM_ARCH=arm64",
            "static-cross:build/static-i386:PROGRAM_ARCH=i386", "source"])
        self.assertEqual(build.what_to_build(TABLE, 13, "amd64"),
                         ["static-cross:build/static-riscv64:PROGRAM_ARCH=riscv64"])
        self.assertEqual(build.what_to_build(TABLE, 13, "riscv64"), ["static:build/static:"])

    def test_what_a_root_holds_is_listed_as_the_record_lists_it(self):
        listed = "g++\tamd64\t4:12.2.0-3\nlibc6\tarm64\t2.36-9\nlibc6\tamd64\t2.36-9\ntzdata\tall\t2024a-0\n"
        self.assertEqual(build.installed(listed, "amd64"), [
            ("g++", "4:12.2.0-3"), ("libc6", "2.36-9"), ("libc6:arm64", "2.36-9"), ("tzdata", "2024a-0")])
        # architectures that only resemble the root's or all keep their qualifier
        self.assertEqual(build.installed("g++\tAMD64\t1\nlibc6\tamd64x\t1\ntzdata\tallx\t1\n", "amd64"),
                         [("g++:AMD64", "1"), ("libc6:amd64x", "1"), ("tzdata:allx", "1")])

    def test_a_root_of_other_packages_names_each_difference(self):
        asked = [("cmake", "3.25.1-1"), ("strace", "6.1-0.1")]
        held = [("cmake", "3.25.1-1+b1"), ("strace", "6.1-0.1"), ("extra", "1")]
        self.assertEqual(build.differences(asked, held), [
            "  asked for, not held: cmake 3.25.1-1", "  held, not asked for: cmake 3.25.1-1+b1",
            "  held, not asked for: extra 1"])
        self.assertEqual(build.differences(asked, list(reversed(asked))), [])


class Roots(unittest.TestCase):
    def test_a_hook_quotes_every_word_but_the_root(self):
        hook = roots.hook("copy-in", "/tmp/a b/it's", "$1/build", "$(reboot)")
        self.assertEqual(subprocess.run(["sh", "-c", f"printf '%s\\n' {hook}", "sh", "/ROOT"], capture_output=True,
                                        text=True).stdout.splitlines(),
                         ["copy-in", "/tmp/a b/it's", "/ROOT/build", "$(reboot)"])

    def test_a_command_in_the_root_has_a_minimal_environment_and_no_input(self):
        hook = roots.in_root({"SOURCE_DATE_EPOCH": "5"}, "/build/x", "a b")
        self.assertTrue(hook.startswith("chroot \"$1\" /usr/bin/env -i HOME=/root "))
        self.assertIn("SOURCE_DATE_EPOCH=5 /build/x 'a b' </dev/null", hook)

    def test_the_mirrors_are_this_machines_archives_for_another_release(self):
        targets = ("http://deb.example/debian/ bookworm main\nhttp://deb.example/debian/ bookworm-updates main\n"
                   "http://security.example/ bookworm-security main\nhttp://other.example/ bookworm-backports main\n"
                   "http://deb.example/debian/ bookwormish main\nhttp://deb.example/debian/ sid main\n")
        self.assertEqual(roots.mirror_lines(targets, "bookworm", "trixie"), [
            "deb http://deb.example/debian/ trixie main", "deb http://deb.example/debian/ trixie-updates main",
            "deb http://other.example/ trixie-backports main", "deb http://security.example/ trixie-security main"])

    def test_mirrors_named_by_the_user_are_http_addresses_only(self):
        good = {"PROGRAM_MIRROR": "http://snapshot.example/archive/debian/20261201T000000Z/",
                "PROGRAM_SECURITY_MIRROR": "https://snapshot.example/archive/debian-security/20261201T000000Z/"}
        self.assertEqual(len(roots.mirrors("bookworm", good)), 3)
        for bad in ("ftp://x/", "http://x/ [trusted=yes]", "http://x/\ndeb http://y/", "-oAPT::X=1", ""):
            with self.subTest(bad=bad), self.assertRaises(roots.util.Refused):
                roots.mirrors("bookworm", dict(good, PROGRAM_MIRROR=bad))

    def test_a_scratch_configuration_holds_only_its_own_sources(self):
        with tempfile.TemporaryDirectory() as folder:
            words = roots.scratch_apt(folder, ["deb http://x/ bookworm main"], ["amd64", "arm64"])
            options = dict(word.split("=", 1) for word in words if "=" in word and "::" in word)
            self.assertEqual(options["Dir::Etc::SourceList"], os.path.join(folder, "sources.list"))
            self.assertEqual(options["Dir::Etc::Preferences"], "/dev/null")
            self.assertIn("APT::Architectures::=arm64", words)
            with open(os.path.join(folder, "sources.list")) as stream:
                self.assertEqual(stream.read(), "deb http://x/ bookworm main\n")
            self.assertEqual(options["Dir::Cache::pkgcache"], os.path.join(folder, "pkgcache.bin"))

    def test_a_scratch_configuration_rewrites_only_what_changed(self):
        # apt builds its package cache again for a newer status or sources file.
        with tempfile.TemporaryDirectory() as folder:
            roots.scratch_apt(folder, ["deb http://x/ bookworm main"], ["amd64"])
            paths = [os.path.join(folder, name) for name in ("status", "sources.list")]
            for path in paths:
                os.utime(path, (1, 1))
            roots.scratch_apt(folder, ["deb http://x/ bookworm main"], ["amd64"])
            self.assertEqual([os.stat(path).st_mtime for path in paths], [1, 1])
            roots.scratch_apt(folder, ["deb http://y/ bookworm main"], ["amd64"])
            self.assertEqual([os.stat(path).st_mtime for path in paths][0], 1)
            with open(paths[1]) as stream:
                self.assertEqual(stream.read(), "deb http://y/ bookworm main\n")

    def test_a_root_that_cannot_be_made_is_told_in_the_words_of_apt_and_dpkg(self):
        log = ("I: running apt-get update...\nGet:1 http://deb.example/debian bookworm InRelease\n"
               "dpkg: error processing archive /var/cache/apt/archives/bash_5.2_amd64.deb (--install):\n"
               " cannot copy extracted data for './usr/bin/bash'\n"
               "dpkg-deb: error: paste subprocess was killed by signal (Broken pipe)\n"
               "E: mmdebstrap failed to run\nI: removing tempdir...\n")
        quiet = "I: one\nI: two\nI: three\n"
        with tempfile.TemporaryDirectory() as work:
            for text, said in [(log, ["dpkg: error processing archive /var/cache/apt/archives/bash_5.2_amd64.deb "
                                      "(--install):", "dpkg-deb: error: paste subprocess was killed by signal "
                                      "(Broken pipe)", "E: mmdebstrap failed to run"]),
                               (quiet, ["I: two", "I: three"])]:
                with open(os.path.join(work, "log"), "w") as stream:
                    stream.write(text)
                self.assertEqual(roots.apt_words(os.path.join(work, "log"), limit=2 if text == quiet else 30),
                                 "\n".join(said))


class Lacking(unittest.TestCase):
    def test_an_index_that_apt_could_not_read_stops_the_check(self):
        self.assertFalse(archive.unread(
            "Hit:1 http://deb.example/debian bookworm InRelease\nReading package lists...\n"))
        for said in ("Err:1 http://127.0.0.1:1/debian bookworm InRelease\n  Could not connect\n",
                     "W: Failed to fetch http://127.0.0.1:1/debian/dists/bookworm/InRelease\n",
                     "E: Some index files failed to download. They have been ignored, or old ones used instead.\n"):
            with self.subTest(said=said):
                self.assertTrue(archive.unread(said))

    def test_only_the_recorded_version_of_a_package_counts(self):
        madison = ("     cmake | 3.25.1-1 | http://deb.example/debian bookworm/main amd64 Packages\n"
                   "  libc6:arm64 | 2.36-9+deb12u13 | http://deb.example/debian bookworm/main arm64 Packages\n"
                   "    strace | 6.1-0.1 | http://deb.example/debian bookworm/main amd64 Packages\n")
        pins = [("cmake", "3.25.1-1"), ("cmake-data", "3.25.1-1"), ("libc6:arm64", "2.36-9+deb12u13"),
                ("strace", "6.1-0.2")]
        self.assertEqual(archive.missing_versions(madison, pins, "bookworm"), [
            "  cmake-data 3.25.1-1 (Debian bookworm)", "  strace 6.1-0.2 (Debian bookworm)"])

    def test_a_package_that_apt_offers_only_a_near_miss_of_is_lacking(self):
        madison = ("     cmake | 3.25.1-1+b1 | http://deb.example/debian bookworm/main amd64 Packages\n"
                   "    strace | 6.1-0.1 | http://deb.example/debian bookworm/main amd64 Packages\n"
                   "     libc6 | 2.36-9 | http://deb.example/debian bookworm/main amd64 Packages\n"
                   "    tzdata | 2024a-0 | http://deb.example/debian bookworm/main all Packages\n")
        for what, pin in [
            ("a version that the offered one extends", ("cmake", "3.25.1-1")),
            ("a version that extends the offered one", ("strace", "6.1-0.10")),
            ("a version that the offered one starts with", ("strace", "6.1")),
            ("a version in other capitals", ("tzdata", "2024A-0")),
            ("a name that the offered one extends", ("libc", "2.36-9")),
            ("another architecture of an offered package", ("libc6:arm64", "2.36-9")),
            ("a name in other capitals", ("CMake", "3.25.1-1+b1")),
        ]:
            with self.subTest(what):
                self.assertEqual(archive.missing_versions(madison, [pin], "bookworm"),
                                 [f"  {pin[0]} {pin[1]} (Debian bookworm)"])


def machine_apt(test, folder, files, environ=()):
    """Makes up this machine's apt for TEST: a configuration (APT_CONFIG)
    rooted in FOLDER, with FILES (text or bytes by path under that root)
    and ENVIRONMENT's settings, until the test ends."""
    for sub in ("apt.conf.d", "preferences.d", "sources.list.d", "trusted.gpg.d"):
        os.makedirs(os.path.join(folder, "etc", "apt", sub))
    os.makedirs(os.path.join(folder, "var", "lib", "apt", "lists"))
    for path, data in files.items():
        with open(os.path.join(folder, path), "wb") as stream:
            stream.write(data if isinstance(data, bytes) else data.encode())
    config = os.path.join(folder, "apt.conf")
    with open(config, "w") as stream:
        stream.write(f'Dir "{folder}/";\n')
    patched = unittest.mock.patch.dict(os.environ, {"APT_CONFIG": config, **dict(environ)})
    patched.start()
    test.addCleanup(patched.stop)
    # What this machine's apt has is asked once a run: each machine is asked afresh.
    roots.index_targets.cache_clear()
    test.addCleanup(roots.index_targets.cache_clear)


class MachineApt(unittest.TestCase):
    """What the release tool takes of this machine's apt, on a machine made
    up, with an entry in each of its sources files."""

    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        root = os.path.join(scratch.name, "machine")
        self.lists = os.path.join(root, "var", "lib", "apt", "lists")
        self.host = host.codename()
        machine_apt(self, root, {"etc/apt/sources.list": f"deb http://machine.example/debian {self.host} main\n",
                                 "etc/apt/sources.list.d/machine.list":
                                 f"deb http://parts.example/debian {self.host} main\n"})

    def test_a_machine_without_package_lists_is_refused_and_one_with_them_names_its_mirrors(self):
        with self.assertRaises(roots.util.Refused) as refused:
            roots.mirrors("trixie", {})
        self.assertIn("this machine's apt has no package lists of Debian's archives: run apt-get update",
                      str(refused.exception))
        open(os.path.join(self.lists, f"machine.example_debian_dists_{self.host}_main_binary-amd64_Packages"),
             "w").close()
        # The lists changed, as apt-get update changes them: asked again.
        roots.index_targets.cache_clear()
        self.assertEqual(roots.mirrors("trixie", {}), ["deb http://machine.example/debian/ trixie main"])

    def test_the_machines_lists_are_asked_once_however_many_releases_take_their_mirrors(self):
        open(os.path.join(self.lists, f"machine.example_debian_dists_{self.host}_main_binary-amd64_Packages"),
             "w").close()
        with unittest.mock.patch.object(roots.subprocess, "run", wraps=roots.subprocess.run) as run:
            for codename in ("bookworm", "trixie", "bookworm"):
                self.assertEqual(roots.mirrors(codename, {}), [f"deb http://machine.example/debian/ {codename} main"])
        self.assertEqual(run.call_count, 1)

    def test_a_scratch_configuration_fetches_nothing_of_the_machines_sources(self):
        for name, trusted in (("the machine's keys", None), ("a keyring", "/dev/null")):
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                words = [word for word in roots.scratch_apt(folder, ["deb http://x.example/ bookworm main"],
                                                            ["amd64"], trusted) if word != "-qq"]
                done = subprocess.run(["apt-get", *words, "--print-uris", "update"], capture_output=True,
                                      text=True, check=True)
                uris = [line.split()[0] for line in done.stdout.splitlines()]
                self.assertTrue(uris)
                self.assertEqual([uri for uri in uris if not uri.startswith("'http://x.example/")], [])


# A mirror of one package, which a root of nothing can be made from.
PACKAGES = ("Package: nothing\nVersion: 1\nArchitecture: all\nFilename: pool/nothing_1_all.deb\nSize: 1\n"
            "Description: x\n")


@unittest.skipIf(os.geteuid() != 0 or roots.unshare_works(), "needs mmdebstrap, as root")
class Mode(unittest.TestCase):
    def test_a_root_is_made_in_unshare_mode_also_by_root(self):
        # Left to itself, mmdebstrap run by root picks root mode, in this
        # machine's mount namespace; unshare mode makes one of its own.
        with tempfile.TemporaryDirectory() as work:
            index = os.path.join(work, "mirror", "dists", "bookworm", "main", "binary-amd64")
            os.makedirs(index)
            with open(os.path.join(index, "Packages"), "w") as stream:
                stream.write(PACKAGES)
            with open(os.path.join(work, "mirror", "dists", "bookworm", "Release"), "w") as stream:
                stream.write("Suite: bookworm\nCodename: bookworm\nDate: Thu, 01 Jan 2026 00:00:00 UTC\n"
                             "Architectures: amd64\nComponents: main\nSHA256:\n"
                             f" {hashlib.sha256(PACKAGES.encode()).hexdigest()} {len(PACKAGES)}"
                             " main/binary-amd64/Packages\n")
            seen = os.path.join(work, "namespace")
            made = roots.make("bookworm", [f"deb [trusted=yes] file:{work}/mirror bookworm main"], ["amd64"],
                              ["--variant=custom", "--skip=check/empty"],
                              [roots.hook("sh", "-c", 'readlink /proc/self/ns/mnt >"$0"', seen)],
                              os.path.join(work, "log"))
            self.assertTrue(made)
            with open(seen) as stream:
                self.assertNotEqual(stream.read().strip(), os.readlink("/proc/self/ns/mnt"))


def signed_suite(mirror, suite, packages, key):
    """Writes SUITE of MIRROR, main for amd64 offering PACKAGES (Packages
    text), its InRelease signed by KEY."""
    index = os.path.join(mirror, "dists", suite, "main", "binary-amd64")
    os.makedirs(index)
    with open(os.path.join(index, "Packages"), "w") as stream:
        stream.write(packages)
    release = os.path.join(mirror, "dists", suite, "Release")
    with open(release, "w") as stream:
        stream.write(f"Suite: {suite}\nCodename: {suite}\nDate: Thu, 01 Jan 2026 00:00:00 UTC\nArchitectures: amd64\n"
                     f"Components: main\nSHA256:\n {hashlib.sha256(packages.encode()).hexdigest()} {len(packages)}"
                     " main/binary-amd64/Packages\n")
    signing.clearsign([key], os.path.join(mirror, "dists", suite, "InRelease"), release)


def offered(name, version):
    return f"Package: {name}\nVersion: {version}\nArchitecture: amd64\nDescription: x\n\n"


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *_):
        pass


@scratch.needs("gpg", "gpg-agent", "gpgconf", "apt-get")
class MirrorsAsked(scratch.KeysCase):
    """The recorded versions that the mirrors lack, asked of the mirrors that
    PROGRAM_MIRROR names (served here, signed by a key that the machine
    trusts) on a machine made up whose own lists offer what they lack."""

    def setUp(self):
        super().setUp()
        mirror = os.path.join(self.work, "mirror")
        key = self.keys.fingerprints[0]
        for suite, packages in (("bookworm", offered("cmake", "3.25.1-2") + offered("make", "4.3-4.1")),
                                ("bookworm-updates", ""), ("bookworm-security", "")):
            signed_suite(mirror, suite, packages, key)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=mirror))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        self.machine = os.path.join(self.work, "machine")
        address = f"http://127.0.0.1:{server.server_address[1]}/"
        machine_apt(self, self.machine, {
            "etc/apt/trusted.gpg.d/mirror.gpg": scratch.gpg("--export", key),
            "etc/apt/sources.list": "deb [trusted=yes] http://machine.example/debian bookworm main\n",
            "var/lib/apt/lists/machine.example_debian_dists_bookworm_main_binary-amd64_Packages":
            offered("cmake", "3.25.1-1")}, {"PROGRAM_MIRROR": address, "PROGRAM_SECURITY_MIRROR": address})

    def test_only_the_named_mirrors_lists_count_and_the_machines_stay(self):
        pins = [("cmake", "3.25.1-1"), ("make", "4.3-4.1")]
        before = scratch.tree(self.machine)
        with unittest.mock.patch.object(archive.host, "arch", lambda: "amd64"):
            self.assertEqual(archive.lacking("bookworm", pins, os.path.join(self.work, "apt")),
                             ["  cmake 3.25.1-1 (Debian bookworm)"])
        self.assertEqual(scratch.tree(self.machine), before)


if __name__ == "__main__":
    unittest.main()
