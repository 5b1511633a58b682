#!/usr/bin/python3
"""Installs, as root and without questions, each package that continuous
integration needs and this machine lacks, on Debian 12 and Debian 13 alike
(.ci/shared/install runs it, once the machine has the system's Python): those of
NEEDS, and those that the cross targets need (scripts/targets packages),
with the targets' architectures added to dpkg first.

  install.py [STAGE...]

With STAGEs (of .ci/run), only what those stages need."""
import os
import re
import shutil
import subprocess
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "scripts"))
from release_tool import host, project  # noqa: E402

# Each package that continuous integration needs, with how to tell that the
# machine has it: the kind of check (a key of CHECKS) and what it checks.
NEEDS = [
    ("git", "command", "git"),
    ("cmake", "command", "cmake"),
    ("ninja-build", "command", "ninja"),
    ("g++", "command", "g++"),
    ("clang", "command", "clang++"),
    ("binutils", "command", "readelf"),
    ("libgtest-dev", "file", "/usr/lib/x86_64-linux-gnu/cmake/GTest/GTestConfig.cmake"),
    ("clang-format", "command", "clang-format"),
    ("clang-tidy", "command", "clang-tidy"),
    ("cppcheck", "command", "cppcheck"),
    ("shellcheck", "command", "shellcheck"),
    ("valgrind", "command", "valgrind"),
    ("strace", "command", "strace"),
    ("mandoc", "command", "mandoc"),
    ("hyperfine", "command", "hyperfine"),
    ("jq", "command", "jq"),
    ("man-db", "command", "man"),
    ("dpkg-dev", "command", "dpkg-shlibdeps"),
    ("lintian", "command", "lintian"),
    ("devscripts", "command", "hardening-check"),
    ("fakeroot", "command", "fakeroot"),
    ("musl-dev", "file", "/usr/lib/x86_64-linux-musl/rcrt1.o"),
    ("mmdebstrap", "command", "mmdebstrap"),
    ("piuparts", "command", "piuparts"),
    ("reprotest", "command", "reprotest"),
    ("diffoscope-minimal", "command", "diffoscope"),
    ("disorderfs", "command", "disorderfs"),
    ("faketime", "command", "faketime"),
    ("locales-all", "folder", "/usr/lib/locale/fr_CH.utf8"),
    ("sudo", "executable", "/usr/bin/sudo"),
    ("apt-utils", "command", "apt-ftparchive"),
    ("gnupg", "command", "gpg"),
    ("nginx", "command", "nginx"),
    ("python3", "command", "python3"),
    ("python3-debian", "module", "debian.deb822"),
    ("uidmap", "command", "newuidmap"),
    ("bubblewrap", "command", "bwrap"),
    ("pyflakes3", "command", "pyflakes3"),
    ("pycodestyle", "command", "pycodestyle"),
    ("sqv", "command", "sqv"),
    ("inotify-tools", "command", "inotifywait"),
]

# The packages of NEEDS that only some stages of .ci/run need, with those
# stages: a run of other stages alone (in a Debian 13 root, say) goes
# without them.
ONLY_FOR = {
    "clang-format": {"format"},
    "shellcheck": {"shell"},
    "pyflakes3": {"shell"},
    "pycodestyle": {"shell"},
    "valgrind": {"memcheck", "bench"},
    "hyperfine": {"bench"},
    "mandoc": {"install"},
    "piuparts": {"piuparts"},
    "reprotest": {"reproducible"},
    "diffoscope-minimal": {"reproducible"},
    "disorderfs": {"reproducible"},
    "locales-all": {"reproducible"},
    "faketime": {"reproducible", "apt", "keys"},
    "nginx": {"apt", "keys"},
    "inotify-tools": {"verify"},
}

# apt-get's own words when another process holds one of its locks.
LOCKED = re.compile(r"^E: Could not get lock", re.M)
WAITING = "install: another process holds apt's lock; waiting for it"
# How long apt_get waits for the package lists' lock, which apt does not
# wait for itself: TRIES tries, PAUSE seconds apart (ten minutes in all).
TRIES, PAUSE = 120, 5


def installed(package):
    """dpkg has PACKAGE installed."""
    status = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Abbrev}", package],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return status.returncode == 0 and status.stdout.startswith("ii")


def importable(module):
    """The system's Python can import MODULE."""
    return subprocess.run(["/usr/bin/python3", "-c", f"import {module}"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


# Each kind of check of NEEDS: whether the machine has what it names.
CHECKS = {
    "command": lambda name: shutil.which(name) is not None,
    "file": os.path.isfile,
    "folder": os.path.isdir,
    "executable": lambda path: os.access(path, os.X_OK),
    "package": installed,
    "module": importable,
}


def missing(needs, checks=CHECKS):
    """The packages of NEEDS (package, kind, what) whose check fails, each once, in order."""
    return list(dict.fromkeys(package for package, kind, what in needs if not checks[kind](what)))


def needed(needs, stages):
    """The rows of NEEDS that a run of STAGES needs: every row, where no stage is named."""
    return [row for row in needs if not stages or not ONLY_FOR.get(row[0], set(stages)).isdisjoint(stages)]


def targets(what):
    """What the cross targets of this machine's Debian release need (WHAT is
    packages), or their architectures (architectures), as scripts/targets WHAT prints them."""
    chosen = project.buildable(project.targets(TOP), host.release())
    return (project.packages if what == "packages" else project.architectures)(chosen, host.arch())


def apt_get(args, quiet=False, run=subprocess.run, sleep=time.sleep, clock=time.monotonic):
    """apt-get ARGS (its output thrown away when QUIET), waiting while another
    apt or dpkg holds their locks (as at a machine's first boot), for ten
    minutes at most: dpkg's lock through apt's own timeout (ten minutes more
    at most), the package lists' lock, which it does not wait for, by trying
    again. Whether it succeeded; apt's errors are shown when it did not."""
    start = clock()
    for attempt in range(TRIES):
        done = run(["apt-get", "-o", "DPkg::Lock::Timeout=600", *args],
                   stdout=subprocess.DEVNULL if quiet else None, stderr=subprocess.PIPE, text=True)
        if done.returncode == 0:
            return True
        if not LOCKED.search(done.stderr):
            sys.stderr.write(done.stderr)
            return False
        if attempt == 0:
            print(WAITING, file=sys.stderr, flush=True)
        if clock() - start >= TRIES * PAUSE:
            break
        sleep(PAUSE)
    sys.stderr.write(done.stderr)
    print("install: apt's lock was held for ten minutes", file=sys.stderr)
    return False


def main(stages):
    # What the cross targets need is told by dpkg's status of each package,
    # the multiarch halves of packages for their architectures among them;
    # qemu-user-static is a transitional package from Debian 13 on, which
    # brings qemu-user.
    lacking = missing(needed(NEEDS, stages) + [(package, "package", package) for package in targets("packages")])
    if not lacking:
        return 0
    print("installing: " + " ".join(lacking), flush=True)
    os.environ["DEBIAN_FRONTEND"] = "noninteractive"
    for architecture in targets("architectures"):
        subprocess.run(["dpkg", "--add-architecture", architecture], check=True)
    if not apt_get(["update", "-qq"]):
        return "install: apt-get update failed"
    if not apt_get(["install", "-y", "-qq", "--no-install-recommends", *lacking], quiet=True):
        return "install: apt-get install failed"
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
