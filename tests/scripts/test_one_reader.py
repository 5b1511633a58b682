"""Each format and fact has one reader, its owner in the release tool
(scripts/release-tool owners lists them and their callers): no other
tracked file reads or writes one of them by hand."""
import collections
import os
import re
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from release_tool import owners  # noqa: E402

# A telltale of a second reader or writer of a format: what it does, its
# pattern in a file, whether the tests are searched too (not where they
# make a fixture that a user or a forger would write, which the owner is
# to refuse), and the files where it is none, each with why. Each is
# searched in every tracked file but the docs (Markdown), the owner's files
# and the owner's test.
Telltale = collections.namedtuple("Telltale", "what pattern tests allowed")
TELLTALES = {
    "sums": [
        Telltale("a pattern of a SHA256SUMS line", r"\[0-9a-f\]\\?\{64\\?\}", False, {}),
        Telltale("SHA256SUMS counted by its lines", r"wc -l\b[^\n]*SHA256SUMS|SHA256SUMS[^\n]*\| *wc -l", True, {}),
    ],
    "record": [
        Telltale("a pattern of one of the record's fields",
                 r"\^\(?(Source-Date-Epoch|Mirror-Dates|Checksums-Sha256|Git-Commit|Debian-Release)\b", False, {}),
        Telltale("a Release file's fields read by a pattern", r"\^\(?\[A-Za-z-\]\+\)?: \*", True, {}),
    ],
    "project": [
        Telltale("cmake/targets.txt read",
                 r"""(open\((?![^\n]*["'][wa]b?["'])|file\(STRINGS|\bcat |\bawk |\bsed |\bgrep |< *)"""
                 r"[^\n]*targets\.txt", True, {}),
        Telltale("scripts/targets' listing read by position",
                 r"""\$\(scripts/targets\)|scripts/targets\b[^\n|]*\|(?!\|)|["']scripts/targets["']\]""", True, {}),
        Telltale("a target's build folder made up again", r"""build/(static|package)-["']?[{$]""", True,
                 {"CMakePresets.json": "its presets name the folders that project reads"}),
    ],
    "sources": [
        Telltale("a sources line split by position",
                 r"""\.split\(\)\[-[23]\]|words\[-[23]\]|\[0\]\s*==\s*["']deb["']""", True, {}),
        Telltale("a sources entry written by hand", r"""f?["']deb \[|f["']deb \{|["']Types: deb\b""", False, {}),
    ],
    "host": [
        Telltale("os-release read", r"etc/os-release|\^VERSION_(ID|CODENAME)", True, {}),
        Telltale("this machine's architecture asked of dpkg", r"(?m)^(?!.*chroot).*dpkg\W+--print-architecture", True,
                 {}),
    ],
    "docblocks": [
        Telltale("a Markdown fence read", r"(re\.\w+\(|startswith\(|==)[^\n]*```", True, {}),
        Telltale("a doc's value set by hand", r"""\bline\.startswith\(["'][a-z_]+=["']\)""", True, {}),
        Telltale("a doc's value read by a pattern", r"\^[a-z_]+=\(", True, {}),
    ],
    "copyright": [
        Telltale("the copyright format's header written", r"copyright-format/1\.0", False, {}),
    ],
}
MYSELF = "tests/scripts/test_one_reader.py"


def skipped(name, telltale, own):
    return (name in own or name in telltale.allowed or name.endswith(".md") or name == MYSELF
            or (not telltale.tests and re.match(r"(.*/)?test_[^/]*\.py$", name) is not None))


def second_readers(texts):
    """Each (file, what it does, the owner it bypasses) of TEXTS (text by path)."""
    found = []
    for form in owners.FORMATS:
        own = {owners.path_of(form.module), f"tests/scripts/test_{form.module}.py", *form.owned}
        for telltale in TELLTALES[form.module]:
            for name, text in sorted(texts.items()):
                if not skipped(name, telltale, own) and re.search(telltale.pattern, text):
                    found.append((name, telltale.what, owners.path_of(form.module)))
    return found


class OneReader(unittest.TestCase):
    def test_every_format_has_telltales(self):
        self.assertEqual(sorted(TELLTALES), sorted(form.module for form in owners.FORMATS))

    # A source tarball unpacked, or a root without git, has no tracked files to search.
    @unittest.skipUnless(shutil.which("git") and os.path.exists(os.path.join(owners.project.TOP, ".git")),
                         "needs a git checkout of the project")
    def test_no_file_reads_a_format_but_its_owner(self):
        found = second_readers(owners.tracked())
        self.assertEqual(found, [], "files that read a format by hand: call its owner instead\n"
                         + "\n".join(f"  {name}: {what} (the owner: {owner})" for name, what, owner in found))

    def test_each_telltale_catches_a_reader(self):
        for name, text in [
            ("a.py", 'LINE = re.compile(r"([0-9a-f]{64}) [ *](.*)")\n'),
            ("a.sh", "sed -n 's/^[0-9a-f]\\{64\\}  program-\\(.*\\)\\.record$/\\1/p' SHA256SUMS\n"),
            ("a", '[[ $(wc -l <dist/SHA256SUMS) == 4 ]]\n'),
            ("a.py", 're.findall(rb"^Source-Date-Epoch: ([0-9]*)$", data, re.M)\n'),
            ("a.py", 're.finditer(r"^([A-Za-z-]+): *(.*)$", text, re.M)\n'),
            ("a.py", 'with open(os.path.join(top, "cmake/targets.txt")) as stream:\n'),
            ("a", "for arch in $(scripts/targets | awk '$7 == \"deb\" { print $1 }'); do\n"),
            ("a", "release_lines=$(scripts/targets codenames | cut -d ' ' -f 2) || return\n"),
            ("a.py", 'folder = f"build/package-{target.arch}"\n'),
            ("a.py", 'return " ".join(sorted({line.split()[-3] for line in lines}))\n'),
            ("a.py", 'lines.add(f"deb {uri} {codename} main")\n'),
            ("a", 'grep -qx "VERSION_CODENAME=$release" /etc/os-release\n'),
            ("a.py", 'match = re.search(r\'^VERSION_ID="?([0-9]+)\', text, re.M)\n'),
            ("a", 'arch=${1:-$(dpkg --print-architecture)}\n'),
            ("a.py", 'SH_BLOCK = re.compile(r"^ *```sh$", re.M)\n'),
            ("a.py", 'if line.startswith("repository="):\n'),
            ("a.py", 'found = re.findall(r"^fingerprints=(.*)$", readme, re.M)\n'),
            ("a.cmake", '"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\\n"\n'),
        ]:
            with self.subTest(text):
                self.assertEqual(len(second_readers({name: text})), 1)
        self.assertEqual(second_readers({"a": 'emulator=$(chroot "$fresh" dpkg --print-architecture)\n',
                                         "b": "rows=$(scripts/targets rows 12) || return\n",
                                         "README.md": "```sh\nsed -n 's/^VERSION_ID=//p' /etc/os-release\n```\n"}),
                         [])
