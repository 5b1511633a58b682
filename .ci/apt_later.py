#!/usr/bin/python3
"""The judgements of .ci/apt-later, each of which exits 1, saying why,
where it fails:

  apt_later.py year-on RELEASE LOG
  apt_later.py arm64 RELEASE ARCHITECTURE ROOT

year-on: LOG, of a run of apt under faketime that began by printing the
day (date -u +%F), was a year on (365 days from today, give or take one
either side of midnight) and holds no warning or error of apt's, but for
the one that a root without /dev/pts gives; prints the day. arm64: ROOT's
dpkg ARCHITECTURE is amd64, its /usr/bin/program is an ELF file for
aarch64 (machine 183), and it has an aarch64 emulator, whose path in ROOT
is printed."""
import datetime
import os
import re
import struct
import sys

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


def main(args):
    if len(args) == 3 and args[0] == "year-on":
        with open(args[2], encoding="utf-8", errors="replace") as stream:
            log = stream.read()
        problems = year_on(log, datetime.datetime.now(datetime.timezone.utc).date())
        if problems:
            print(log + "\n".join(problems) + f"\nci: apt a year on complained on {args[1]}", file=sys.stderr)
            return 1
        print(f"apt-later: {args[1]}: on {log.splitlines()[0]}, a year on, apt updates and installs "
              "from the repository alone")
        return 0
    if len(args) == 4 and args[0] == "arm64":
        with open(os.path.join(args[3], "usr/bin/program"), "rb") as stream:
            found = machine(stream.read(64))
        path = emulator(args[3])
        if path is None:
            print(f"ci: no aarch64 emulator installed on {args[1]}", file=sys.stderr)
            return 1
        if args[2] != "amd64" or found != AARCH64:
            print(f"apt-later: the executable's ELF machine is {found}, the root's architecture {args[2] or 'none'}\n"
                  f"ci: the program installed on {args[1]} is not arm64's, or the root not amd64", file=sys.stderr)
            return 1
        print(path)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
