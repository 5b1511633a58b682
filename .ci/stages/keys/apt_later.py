"""apt later (later): in the root USER, which installed program from the project's repository, apt a year
on, reading the project's source alone (Debian's own suites expire after days), still updates and installs
from it; in the fresh amd64 root FRESH, which never held program, the arm64 package installs from it with
USER's keyring and entry, and runs under the emulator of this Debian RELEASE. Each judgement stops, saying
why, where it fails:

year on: LOG, of a run of apt under faketime that began by printing the
day (date -u +%F), was a year on (365 days from today, give or take one
either side of midnight) and holds no warning or error of apt's, but for
the one that a root without /dev/pts gives; prints the day. arm64: ROOT's
dpkg ARCHITECTURE is amd64, its /usr/bin/program is an ELF file for
aarch64 (machine 183), and it has an aarch64 emulator, whose path in ROOT
is printed."""
import datetime
import os
import re
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(TOP, "scripts"))
sys.path.insert(0, os.path.join(TOP, ".ci", "shared"))
import rooted  # noqa: E402
from release_tool import keyring  # noqa: E402

# The one complaint of apt's that is the root's, not the repository's.
UNMOUNTED = "E: Can not write log (Is /dev/pts mounted?)"
COMPLAINT = re.compile(r"^[WE]: ")
AARCH64 = 183
YEAR = datetime.timedelta(days=365)
# Where an emulator may be, in the order of the root's PATH (.ci/shared/roots.sh).
EMULATORS = ["qemu-aarch64-static", "qemu-aarch64"]
PATH = ["/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"]


def year_on(log, today):
    """The problems of LOG, begun on a day that must be a year after TODAY."""
    lines = log.splitlines()
    problems = []
    try:
        day = datetime.date.fromisoformat(lines[0] if lines else "")
    except ValueError:
        day = None
    if day is None or abs(day - (today + YEAR)) > datetime.timedelta(days=1):
        problems.append(f"apt ran on {lines[0] if lines else 'no day'}, not a year after {today}")
    problems += [f"apt complained: {line}" for line in lines if COMPLAINT.match(line) and line != UNMOUNTED]
    return problems


def machine(header):
    """The ELF machine field of the file that starts with HEADER, or None."""
    if len(header) < 20 or header[:4] != b"\x7fELF" or header[5] not in (1, 2):
        return None
    return struct.unpack_from("<H" if header[5] == 1 else ">H", header, 18)[0]


def emulator(root):
    """The path in ROOT of its first aarch64 emulator, as command -v finds it, or None."""
    for name in EMULATORS:
        for folder in PATH:
            if os.access(f"{root}{folder}/{name}", os.X_OK):
                return f"{folder}/{name}"
    return None


def judged_year_on(release, log):
    """Says that apt a year on, whose output is the file LOG, did its work on RELEASE; stops where it did not."""
    text = rooted.read(log)
    problems = year_on(text, datetime.datetime.now(datetime.timezone.utc).date())
    if problems:
        print(text + "\n".join(problems), file=sys.stderr)
        raise SystemExit(f"ci: apt a year on complained on {release}")
    print(f"keys: {release}: on {text.splitlines()[0]}, a year on, apt updates and installs from the repository alone")


def arm64_emulator(release, architecture, root):
    """The path in ROOT of its aarch64 emulator, where ROOT's dpkg ARCHITECTURE is amd64 and its program
    arm64's; stops where not."""
    with open(os.path.join(root, "usr/bin/program"), "rb") as stream:
        found = machine(stream.read(64))
    path = emulator(root)
    if path is None:
        raise SystemExit(f"ci: no aarch64 emulator installed on {release}")
    if architecture != "amd64" or found != AARCH64:
        print(f"keys: the executable's ELF machine is {found}, the root's architecture {architecture or 'none'}",
              file=sys.stderr)
        raise SystemExit(f"ci: the program installed on {release} is not arm64's, or the root not amd64")
    return path


def year_on_in(user, release, log):
    """apt a year on in the root USER, reading the project's source alone, updates and installs from it."""
    rooted.uncache(user)
    if rooted.in_root(user, "sh", "-c", "apt-get install -y -qq faketime >/dev/null && mkdir -p /etc/apt/program.d "
                      "&& cp /etc/apt/sources.list.d/program.sources /etc/apt/program.d/", log=log):
        raise SystemExit(f"{rooted.read(log)}ci: faketime did not install on {release}")
    apt = "apt-get -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts=/etc/apt/program.d"
    if rooted.in_root(user, "faketime", "-f", "+365d", "sh", "-c",
                      f"date -u +%F && {apt} update && {apt} install -y --reinstall program", log=log):
        raise SystemExit(f"{rooted.read(log)}ci: apt a year on failed on {release}")
    judged_year_on(release, log)


def arm64_in(user, fresh, release, log):
    """In the fresh amd64 root FRESH, the arm64 package installs from the repository with USER's keyring
    and entry, and runs under the emulator."""
    for path in (f"usr/share/keyrings/{keyring.KEYRING}", "etc/apt/sources.list.d/program.sources"):
        shutil.copy(os.path.join(user, path), os.path.join(fresh, path))
    if rooted.in_root(fresh, "sh", "-c", "dpkg --add-architecture arm64 && apt-get update -qq && "
                      "apt-get install -y -qq --no-install-recommends program:arm64 qemu-user-static", log=log):
        raise SystemExit(f"{rooted.read(log)}ci: program:arm64 did not install from the repository on {release}")
    architecture = rooted.chroot(fresh, "dpkg", "--print-architecture").strip()
    path = arm64_emulator(release, architecture, fresh)
    if rooted.shell("behaves", "in_root", fresh, path, "/usr/bin/program"):
        raise SystemExit(f"ci: program:arm64 misbehaves on {release}")
    print(f"keys: {release}: program:arm64 installs from the repository on amd64 and runs under "
          f"{os.path.basename(path)}")


def later(user, fresh, release, log):
    year_on_in(user, release, log)
    arm64_in(user, fresh, release, log)
