#!/usr/bin/python3
"""What .ci/fresh-root judges of the docs' parts and of the fresh roots it
follows them in:

  fresh_root.py parts DIR HEADING...
  fresh_root.py listing ROOT
  fresh_root.py left ROOT BEFORE

parts prints the folders of the parts in DIR (.ci/shared/doc_parts.py) that are
followed on fresh roots: those under none of the HEADINGs, whose own stages
follow them. listing prints what ROOT's /usr/local holds, an entry a line:
its type, mode, owner:group (by ROOT's own names) and path, sorted. left
exits 1, saying why, where the package named program is still installed in
ROOT, or where ROOT's /usr/local, against its listing BEFORE, lost or
changed an entry or gained any but an empty folder of the standard
hierarchy."""
import os
import re
import stat
import sys

from debian import deb822

TYPES = [(stat.S_ISDIR, "d"), (stat.S_ISREG, "f"), (stat.S_ISLNK, "l"), (stat.S_ISBLK, "b"),
         (stat.S_ISCHR, "c"), (stat.S_ISFIFO, "p"), (stat.S_ISSOCK, "s")]
# The folders that a part may leave behind in /usr/local, empty: those of the
# standard hierarchy, which an install makes where they are missing, and
# those that Debian's packages make for the administrator's own files
# (python3's modules, ca-certificates' certificates).
STANDARD = re.compile(r"/usr/local/(bin|etc|games|include|lib|libexec|man|sbin|share|src"
                      r"|share/(man|man/man[1-9]|doc|info|ca-certificates)|lib/python3(\.[0-9]+)?(/dist-packages)?)")
# The states of a package that dpkg knows but that is not installed.
NOT_INSTALLED = {"not-installed", "config-files"}


def headings(folder):
    with open(os.path.join(folder, "heading"), encoding="utf-8") as stream:
        return stream.readline().rstrip("\n")


def followed(folder, elsewhere):
    """The parts' folders in FOLDER whose headings are none of ELSEWHERE."""
    parts = sorted(os.path.join(folder, name) for name in os.listdir(folder))
    return [part for part in parts if headings(part) not in set(elsewhere)]


def names(path):
    """The names of the ids in the passwd or group file PATH."""
    with open(path, encoding="utf-8") as stream:
        fields = [line.split(":") for line in stream if line.count(":") >= 2]
    return {int(entry[2]): entry[0] for entry in fields if entry[2].isdigit()}


def listing(root):
    """The lines of what ROOT's /usr/local holds, as find's '%y %m %u:%g %p' prints them."""
    users, groups = names(os.path.join(root, "etc/passwd")), names(os.path.join(root, "etc/group"))
    lines = []
    pending = ["/usr/local"]
    while pending:
        path = pending.pop()
        info = os.lstat(root + path)
        kind = next(letter for test, letter in TYPES if test(info.st_mode))
        owner = f"{users.get(info.st_uid, info.st_uid)}:{groups.get(info.st_gid, info.st_gid)}"
        lines.append(f"{kind} {stat.S_IMODE(info.st_mode):o} {owner} {path}")
        if kind == "d":
            pending.extend(f"{path}/{name}" for name in os.listdir(root + path))
    return sorted(lines)


def installed(status, package):
    """Whether dpkg's STATUS file's text has PACKAGE installed, even in part."""
    for paragraph in deb822.Deb822.iter_paragraphs(status.splitlines()):
        if paragraph.get("Package") == package:
            words = paragraph.get("Status", "").split()
            if words[2:3] and words[2] not in NOT_INSTALLED:
                return True
    return False


def changes(before, after):
    """The entries of listing BEFORE lost or changed in listing AFTER, then
    what AFTER has anew but for new folders of the standard hierarchy."""
    gone = sorted(set(before) - set(after))
    paths = {line.split(" ", 3)[-1] for line in before}
    return gone + [line for line in sorted(set(after) - set(before))
                   if not (line.startswith("d ") and line.split(" ", 3)[-1] not in paths
                           and STANDARD.fullmatch(line.split(" ", 3)[-1]))]


def left(root, before_path):
    """Why the part did not leave ROOT as it found it, if it did not."""
    with open(os.path.join(root, "var/lib/dpkg/status"), encoding="utf-8") as stream:
        if installed(stream.read(), "program"):
            return "fresh-root: the part leaves the package installed"
    with open(before_path, encoding="utf-8") as stream:
        found = changes(stream.read().splitlines(), listing(root))
    return "fresh-root: /usr/local changed:\n" + "\n".join(found) if found else None


def main(args):
    if len(args) >= 2 and args[0] == "parts":
        parts = followed(args[1], args[2:])
        if not parts:
            print("fresh-root: the docs have no parts to follow on fresh roots", file=sys.stderr)
            return 1
        print("\n".join(parts))
    elif len(args) == 2 and args[0] == "listing":
        print("\n".join(listing(args[1])))
    elif len(args) == 3 and args[0] == "left":
        problem = left(args[1], args[2])
        if problem:
            print(problem, file=sys.stderr)
            return 1
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
