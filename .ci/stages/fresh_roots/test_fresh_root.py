"""The judgements of what a docs' part leaves on a fresh root (left.sh), on
small folders made for each test."""
import os
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
ID = os.getuid(), os.getgid()
BEFORE = ["d 2775 root:staff /usr/local", "d 2775 root:staff /usr/local/bin", "l 777 root:root /usr/local/man"]


def shell(*words):
    """The function of left.sh and its arguments WORDS run in a strict bash
    (but for the line that names a failed command): its status, its
    output's lines and its errors."""
    done = subprocess.run(["bash", "-c", 'source scripts/strict.sh && trap - ERR && source "$0" && "$@"',
                           os.path.join(HERE, "left.sh"), *words], cwd=TOP, capture_output=True, text=True)
    return done.returncode, done.stdout.splitlines(), done.stderr


def paragraph(package, status):
    """dpkg's status paragraph of PACKAGE in STATUS."""
    return f"Package: {package}\nStatus: {status}\nVersion: 1\nArchitecture: all\nMaintainer: M <m@example.org>\n" \
        "Description: a package\n"


def root_with(folder, status=""):
    """A root in FOLDER with its own names of this process's ids, an empty
    /usr/local/bin and dpkg's STATUS."""
    os.makedirs(os.path.join(folder, "etc"))
    os.makedirs(os.path.join(folder, "usr/local/bin"))
    os.makedirs(os.path.join(folder, "var/lib/dpkg"))
    with open(os.path.join(folder, "etc/passwd"), "w") as stream:
        stream.write(f"owner:x:{ID[0]}:{ID[1]}::/:/bin/sh\n")
    with open(os.path.join(folder, "etc/group"), "w") as stream:
        stream.write(f"crew:x:{ID[1]}:\n")
    with open(os.path.join(folder, "var/lib/dpkg/status"), "w") as stream:
        stream.write(status)
    return folder


def listing_in(path, lines):
    """A listing file at PATH with LINES, sorted as listing prints them."""
    with open(path, "w") as stream:
        stream.write("".join(line + "\n" for line in sorted(lines)))
    return path


class Listing(unittest.TestCase):
    def test_entries_have_their_type_mode_and_the_roots_own_names(self):
        with tempfile.TemporaryDirectory() as folder:
            root = root_with(folder)
            os.chmod(os.path.join(root, "usr/local"), 0o2775)
            os.chmod(os.path.join(root, "usr/local/bin"), 0o755)
            with open(os.path.join(root, "usr/local/bin/tool"), "w"):
                pass
            os.chmod(os.path.join(root, "usr/local/bin/tool"), 0o640)
            os.symlink("share/man", os.path.join(root, "usr/local/man"))
            self.assertEqual(shell("listing", root), (0, [
                "d 2775 owner:crew /usr/local", "d 755 owner:crew /usr/local/bin",
                "f 640 owner:crew /usr/local/bin/tool", "l 777 owner:crew /usr/local/man"], ""))

    def test_ids_that_the_root_does_not_name_are_numbers(self):
        with tempfile.TemporaryDirectory() as folder:
            root = root_with(folder)
            os.remove(os.path.join(root, "etc/group"))
            open(os.path.join(root, "etc/group"), "w").close()
            self.assertIn(f"owner:{ID[1]} /usr/local", shell("listing", root)[1][0])


class Changes(unittest.TestCase):
    def test_only_new_folders_of_the_standard_hierarchy_pass(self):
        cases = [
            ("nothing changed", BEFORE, []),
            ("new standard folders", BEFORE + ["d 2775 root:staff /usr/local/share/man/man1",
                                               "d 755 root:root /usr/local/lib/python3.11/dist-packages"], []),
            ("a file left", BEFORE + ["f 644 root:root /usr/local/bin/program"],
             ["f 644 root:root /usr/local/bin/program"]),
            ("the program's folder", BEFORE + ["d 755 root:root /usr/local/share/doc/program"],
             ["d 755 root:root /usr/local/share/doc/program"]),
            ("a folder outside the hierarchy", BEFORE + ["d 755 root:root /usr/local/opt"],
             ["d 755 root:root /usr/local/opt"]),
            ("a link in place of a folder", BEFORE + ["l 777 root:root /usr/local/share"],
             ["l 777 root:root /usr/local/share"]),
            ("an owner changed", [BEFORE[0], "d 2775 root:root /usr/local/bin", BEFORE[2]],
             ["d 2775 root:staff /usr/local/bin", "d 2775 root:root /usr/local/bin"]),
            ("a mode changed", [BEFORE[0], "d 755 root:staff /usr/local/bin", BEFORE[2]],
             ["d 2775 root:staff /usr/local/bin", "d 755 root:staff /usr/local/bin"]),
            ("an entry removed", BEFORE[:2], [BEFORE[2]]),
        ]
        with tempfile.TemporaryDirectory() as folder:
            before = listing_in(os.path.join(folder, "before"), BEFORE)
            for name, after, found in cases:
                with self.subTest(name):
                    self.assertEqual(shell("changes", before, listing_in(os.path.join(folder, "after"), after)),
                                     (0, found, ""))


class Installed(unittest.TestCase):
    def test_the_package_counts_as_installed_in_any_state_but_gone_or_its_settings(self):
        cases = [
            ("installed", "install ok installed", True),
            ("unpacked", "install ok unpacked", True),
            ("half installed", "install reinstreq half-installed", True),
            ("its settings left", "deinstall ok config-files", False),
            ("purged", "purge ok not-installed", False),
        ]
        for name, status, installed in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                root = root_with(folder, paragraph("other", "install ok installed") + "\n"
                                 + paragraph("program", status))
                self.assertEqual(shell("installed", root, "program")[0] == 0, installed)
        with tempfile.TemporaryDirectory() as folder:
            root = root_with(folder, paragraph("other", "install ok installed"))
            self.assertNotEqual(shell("installed", root, "program")[0], 0)


class Left(unittest.TestCase):
    def test_a_root_fails_for_the_package_or_for_what_it_adds(self):
        with tempfile.TemporaryDirectory() as folder:
            root = root_with(os.path.join(folder, "root"))
            before = listing_in(os.path.join(folder, "before"), shell("listing", root)[1])
            self.assertEqual(shell("left", root, before)[0], 0)
            os.makedirs(os.path.join(root, "usr/local/share/man/man1"))
            self.assertEqual(shell("left", root, before)[0], 0)
            open(os.path.join(root, "usr/local/bin/program"), "w").close()
            status, _, said = shell("left", root, before)
            self.assertEqual((status, said.splitlines()[1:]),
                             (1, [line for line in shell("listing", root)[1] if line.endswith("/program")]))
            with open(os.path.join(root, "var/lib/dpkg/status"), "w") as stream:
                stream.write(paragraph("program", "install ok installed"))
            self.assertEqual(shell("left", root, before)[::2],
                             (1, "fresh-root: the part leaves the package installed\n"))


class Parts(unittest.TestCase):
    def test_parts_under_the_headings_followed_elsewhere_are_left_out(self):
        with tempfile.TemporaryDirectory() as folder:
            for number, heading in enumerate(["## Build", "## A release", "# Check"]):
                os.makedirs(os.path.join(folder, f"{number:02}"))
                with open(os.path.join(folder, f"{number:02}", "heading"), "w") as stream:
                    stream.write(heading + "\nBuild\n")
            self.assertEqual(shell("followed", folder, "## A release", "# Check")[:2],
                             (0, [os.path.join(folder, "00")]))
            status, parts, said = shell("followed", folder, "## Build", "## A release", "# Check")
            self.assertEqual((status, parts), (1, []))
            self.assertIn("no parts to follow", said)


if __name__ == "__main__":
    unittest.main()
