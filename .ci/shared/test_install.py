"""Unit tests of install.py: what it finds missing, from a made-up machine,
and how its apt_get, and the shell's (.ci/shared/apt_get.sh), wait for apt's lock,
with apt and the clock made up."""

import contextlib
import io
import os
import re
import subprocess
import tempfile
import unittest
from unittest import mock

import install

LOCKED = "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 12 (apt-get)\n"
BROKEN = "E: Unable to locate package nothing-by-that-name\n"


class Missing(unittest.TestCase):
    # A machine with the command git, the file /f, the package p and no more.
    HAS = {
        "command": {"git"}.__contains__,
        "file": {"/f"}.__contains__,
        "package": {"p"}.__contains__,
    }

    def test_what_is_missing(self):
        cases = [
            ("all present", [("git", "command", "git"), ("f", "file", "/f"), ("p", "package", "p")], []),
            ("each kind checked by its own check",
             [("a", "command", "/f"), ("b", "file", "git"), ("p", "package", "p")], ["a", "b"]),
            ("in the order of the needs", [("z", "package", "z"), ("git", "command", "git"), ("a", "file", "/a")],
             ["z", "a"]),
            ("a package needed twice, once",
             [("g++", "command", "g++"), ("x", "file", "/x"), ("g++", "package", "g++")], ["g++", "x"]),
            ("nothing needed", [], []),
        ]
        for name, needs, expected in cases:
            with self.subTest(name):
                self.assertEqual(install.missing(needs, self.HAS), expected)

    def test_every_need_has_a_check(self):
        for package, kind, what in install.NEEDS:
            with self.subTest(package):
                self.assertIn(kind, install.CHECKS)
                self.assertTrue(what)

    def test_a_run_of_some_stages_needs_only_their_packages(self):
        needs = [("git", "command", "git"), ("piuparts", "command", "piuparts"), ("nginx", "command", "nginx")]
        cases = [("every stage", [], ["git", "piuparts", "nginx"]),
                 ("a stage that needs one of them", ["tests", "piuparts"], ["git", "piuparts"]),
                 ("stages that need none of them", ["tests", "static"], ["git"]),
                 ("a stage that needs another", ["keys"], ["git", "nginx"])]
        for name, stages, expected in cases:
            with self.subTest(name):
                self.assertEqual([row[0] for row in install.needed(needs, stages)], expected)

    def test_the_stages_named_are_needs_and_stages_of_the_run(self):
        with open(os.path.join(install.TOP, ".ci", "run")) as stream:
            listed = re.search(r"^stages=\(([^)]*)\)", stream.read(), re.M).group(1).split()
        listed = [stage.rstrip("+") for stage in listed]  # + marks a stage run in the background
        packages = {package for package, _, _ in install.NEEDS}
        for package, stages in install.ONLY_FOR.items():
            with self.subTest(package):
                self.assertIn(package, packages)
                self.assertLessEqual(stages, set(listed))

    def test_checks_of_this_machine(self):
        self.assertTrue(install.CHECKS["command"]("sh"))
        self.assertFalse(install.CHECKS["command"]("no-such-command-here"))
        self.assertTrue(install.CHECKS["folder"]("/"))
        self.assertFalse(install.CHECKS["file"]("/"))
        self.assertTrue(install.CHECKS["executable"]("/bin/sh"))
        self.assertTrue(install.CHECKS["module"]("os.path"))
        self.assertFalse(install.CHECKS["module"]("no_such_module_here"))


class Apt:
    """apt-get that fails with each of ERRORS in turn, then succeeds."""

    def __init__(self, *errors):
        self.errors = list(errors)
        self.calls = []

    def __call__(self, command, **options):
        self.calls.append(command)
        error = self.errors.pop(0) if self.errors else ""
        return subprocess.CompletedProcess(command, 100 if error else 0, None, error)


class AptGet(unittest.TestCase):
    def apt_get(self, apt):
        """apt_get's outcome, the pauses it made and what it said, on APT."""
        pauses, said = [], io.StringIO()
        with contextlib.redirect_stderr(said):
            done = install.apt_get(["update"], run=apt, sleep=pauses.append)
        return done, len(pauses), said.getvalue()

    def test_lock(self):
        cases = [
            # name, apt's errors, succeeded, tries, pauses, lines said
            ("free", [], True, 1, 0, []),
            ("held a while", [LOCKED] * 3, True, 4, 3, [install.WAITING]),
            ("another error", [BROKEN], False, 1, 0, [BROKEN.strip()]),
            ("another error once the lock is free", [LOCKED, BROKEN], False, 2, 1, [install.WAITING, BROKEN.strip()]),
            ("not at the start of a line", ["W: " + LOCKED], False, 1, 0, ["W: " + LOCKED.strip()]),
            ("held for good", [LOCKED] * (install.TRIES + 1), False, install.TRIES, install.TRIES,
             [install.WAITING, LOCKED.strip(), "install: apt's lock was held for ten minutes"]),
        ]
        for name, errors, succeeded, tries, pauses, lines in cases:
            with self.subTest(name):
                apt = Apt(*errors)
                self.assertEqual(self.apt_get(apt), (succeeded, pauses, "".join(line + "\n" for line in lines)))
                self.assertEqual(len(apt.calls), tries)

    def test_command(self):
        apt = Apt(LOCKED)
        self.apt_get(apt)
        self.assertEqual(apt.calls, [["apt-get", "-o", "DPkg::Lock::Timeout=600", "update"]] * 2)

    def test_lock_waited_for_ten_minutes(self):
        self.assertEqual(install.TRIES * install.PAUSE, 600)


class Main(unittest.TestCase):
    def test_nothing_missing_runs_no_apt(self):
        with mock.patch.object(install, "missing", return_value=[]), \
                mock.patch.object(install, "targets", return_value=[]), \
                mock.patch.object(install, "apt_get") as apt_get, \
                contextlib.redirect_stdout(io.StringIO()) as said:
            self.assertEqual(install.main([]), 0)
        apt_get.assert_not_called()
        self.assertEqual(said.getvalue(), "")

    def test_missing_installed_after_the_architectures(self):
        done = []
        lists = {"packages": ["p:arm64"], "architectures": ["arm64", "s390x"]}
        with mock.patch.object(install, "missing", return_value=["jq", "p:arm64"]) as missing, \
                mock.patch.object(install, "targets", side_effect=lists.get), \
                mock.patch.object(install.subprocess, "run", side_effect=lambda command, **_: done.append(command)), \
                mock.patch.object(install, "apt_get", side_effect=lambda args, **_: done.append(args) or True), \
                mock.patch.dict(os.environ), \
                contextlib.redirect_stdout(io.StringIO()) as said:
            self.assertEqual(install.main([]), 0)
            self.assertEqual(os.environ["DEBIAN_FRONTEND"], "noninteractive")
        self.assertIn(("p:arm64", "package", "p:arm64"), missing.call_args.args[0])
        self.assertEqual(said.getvalue(), "installing: jq p:arm64\n")
        self.assertEqual(done, [
            ["dpkg", "--add-architecture", "arm64"], ["dpkg", "--add-architecture", "s390x"],
            ["update", "-qq"], ["install", "-y", "-qq", "--no-install-recommends", "jq", "p:arm64"]])

    def test_failed_apt_stops(self):
        with mock.patch.object(install, "missing", return_value=["jq"]), \
                mock.patch.object(install, "targets", return_value=[]), \
                mock.patch.object(install, "apt_get", return_value=False) as apt_get, \
                mock.patch.dict(os.environ), \
                contextlib.redirect_stdout(io.StringIO()):
            self.assertEqual(install.main([]), "install: apt-get update failed")
        self.assertEqual(apt_get.call_count, 1)


# apt-get made up for .ci/shared/apt_get.sh: it fails with apt's words of a held
# lock until its call number $FREE_AT, writing a line into $CALLS each call.
APT_GET = """#!/bin/sh
echo call >>"$CALLS"
[ "$(wc -l <"$CALLS")" -ge "$FREE_AT" ] && exit 0
echo 'E: Could not get lock /var/lib/apt/lists/lock. It is held by process 12 (apt-get)' >&2
exit 100
"""
HELD = "install: apt's lock was held for ten minutes"


class Bounded(unittest.TestCase):
    """The wait for apt's lock ends after ten minutes, however long each of
    apt's own tries waits, in .ci/shared/install.py and in .ci/shared/apt_get.sh (which
    .ci/shared/install runs where the machine lacks the system's Python)."""

    def test_apts_own_waits_count(self):
        now, apt, said = [0], Apt(*[LOCKED] * install.TRIES), io.StringIO()

        def waiting(command, **options):
            now[0] += 600  # apt's own wait for dpkg's lock
            return apt(command, **options)
        with contextlib.redirect_stderr(said):
            done = install.apt_get(["update"], run=waiting, sleep=lambda seconds: None, clock=lambda: now[0])
        self.assertEqual((done, len(apt.calls)), (False, 1))
        self.assertEqual(said.getvalue().splitlines()[-1], HELD)

    def test_the_shells_wait(self):
        top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        cases = [
            # name, the call that finds the lock free, seconds each pause takes, status, calls, a line said
            ("free", 1, 5, 0, 1, None),
            ("held a while", 4, 5, 0, 4, None),
            ("held for good", 1000, 0, 1, 120, HELD),
            ("held for good, apt waiting too", 1000, 300, 1, 3, HELD),
        ]
        for name, free_at, pause, status, calls, last in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                with open(os.path.join(folder, "apt-get"), "w") as stream:
                    stream.write(APT_GET)
                os.chmod(os.path.join(folder, "apt-get"), 0o755)
                env = dict(os.environ, PATH=f"{folder}:{os.environ['PATH']}", CALLS=os.path.join(folder, "calls"),
                           FREE_AT=str(free_at))
                # A pause that takes PAUSE seconds of the shell's clock.
                command = ("source scripts/strict.sh && source .ci/shared/apt_get.sh && "
                           f"sleep() {{ SECONDS=$((SECONDS + {pause})); }}")
                done = subprocess.run(["bash", "-c", command + " && apt_get update"], cwd=top, env=env,
                                      capture_output=True, text=True, timeout=60)
                with open(os.path.join(folder, "calls")) as stream:
                    self.assertEqual((done.returncode, len(stream.read().splitlines())), (status, calls))
                if last:
                    self.assertIn(last, done.stderr.splitlines())
                else:
                    self.assertEqual(done.stderr.strip(), "" if free_at == 1 else install.WAITING)


if __name__ == "__main__":
    unittest.main()
