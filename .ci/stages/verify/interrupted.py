"""doc/checking.md's check of a release in the ordinary user's folder, where
the stage put the part in part/ and the release in release/, run twice at
once: the first is interrupted (SIGINT, as a terminal sends it to every
process of the check) while it rebuilds (as the packages of its roots are
installed), and must say so; the second, started meanwhile, must wait for
it and say so, then make the whole check itself, which must pass."""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(HERE))), "scripts"))
sys.path.insert(0, HERE)
import following  # noqa: E402
from release_tool import sums  # noqa: E402

# What the check says as it starts to rebuild, as it waits for another, and
# as a signal stops it; and what mmdebstrap says as it installs a root's
# packages (by variant).
REBUILDING = r"^verify-release: rebuilding every artefact"
WAITING = r"^verify-release: another check is running in this tree; waiting for it to end$"
STOPPED = r"^verify-release: stopped by a signal"
INSTALLING = r"^I: installing (essential|remaining) packages"
# How long a line is waited for, in seconds.
PATIENCE = 600


def line_of(pattern, path):
    """The first line of the file PATH that PATTERN finds, or None."""
    try:
        with open(path, errors="replace") as stream:
            return next((line.rstrip("\n") for line in stream if re.search(pattern, line)), None)
    except FileNotFoundError:
        return None


def shown(path):
    with open(path, errors="replace") as stream:
        print(stream.read())


def waiting_for(pattern, path, process):
    """Waits until the file PATH has a line of PATTERN, while PROCESS runs, for at most PATIENCE seconds."""
    for _ in range(PATIENCE):
        if line_of(pattern, path) is not None:
            return
        if process.poll() is not None:
            shown(path)
            raise SystemExit(f"ci: no line {pattern} before the check ended")
        time.sleep(1)
    shown(path)
    raise SystemExit(f"ci: no line {pattern} within ten minutes")


def started(home, out):
    """The part, followed by the ordinary user in HOME, in a process group of its own, its output in OUT."""
    with open(out, "w") as stream:
        return subprocess.Popen(following.as_user(home, os.path.join(home, "part")), stdin=subprocess.DEVNULL,
                                stdout=stream, stderr=subprocess.STDOUT, process_group=0)


def run(home, out):
    """The two checks of the release in HOME/release, the second's output in OUT."""
    version, _ = sums.read(os.path.join(home, "release", sums.NAME))
    descriptor, interrupted = tempfile.mkstemp()
    os.close(descriptor)
    try:
        first = started(home, interrupted)
        waiting_for(REBUILDING, interrupted, first)
        # and its roots are being made
        waiting_for(INSTALLING, os.path.join(home, f"program-{version}", "build", "verify", "release.log"), first)
        second = started(home, out)
        waiting_for(WAITING, out, second)
        os.killpg(first.pid, signal.SIGINT)
        status = first.wait()
        if status == 0 or line_of(STOPPED, interrupted) is None:
            shown(interrupted)
            raise SystemExit(f"ci: the interrupted check ended with status {status}, and did not say that it was "
                             "stopped")
        print(f'verify: a check interrupted while it rebuilds: status {status}, "{line_of(STOPPED, interrupted)}"')
        print(f'verify: a second check of the same source meanwhile: "{line_of(WAITING, out)}"', flush=True)
        if second.wait() != 0:
            shown(out)
            raise SystemExit("ci: doc/checking.md's check of the release failed after an interrupted one")
    finally:
        os.remove(interrupted)
