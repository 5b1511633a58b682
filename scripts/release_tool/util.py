"""What every part of the release tool shares: its exit statuses, its
errors, running a command, and writing a file or folder whole or not at all."""
import contextlib
import fcntl
import os
import subprocess
import sys
import tempfile

# Exit statuses, as the docs name them.
OK = 0
DIFFERS = 1     # a check found a difference, or something is missing
REFUSED = 2     # stopped before doing anything, with the reason
FAILED = 3      # a build itself failed


class Stop(Exception):
    """Stops the tool with STATUS, saying why: what happened, and what to do."""

    def __init__(self, message, status=REFUSED, tool=None):
        super().__init__(message)
        self.status = status
        # The command that says it, where another command's runs it.
        self.tool = tool


def say(tool, message, error=False):
    print(f"{tool}: {message}", file=sys.stderr if error else sys.stdout, flush=True)


def run(command, tool, what, log=None, **options):
    """Runs COMMAND (a list); where it fails, stops with status FAILED saying
    WHAT failed, after showing the command's own output (the end of LOG,
    where its output went there). Returns its standard output where asked
    for with capture=True."""
    capture = options.pop("capture", False)
    if log is not None:
        with open(log, "ab") as stream:
            done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=stream, stderr=subprocess.STDOUT,
                                  **options)
    else:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, **options)
    if done.returncode != 0:
        if log is not None:
            with open(log, "rb") as stream:
                lines = stream.read().decode(errors="replace").splitlines()[-40:]
            print("\n".join(lines), file=sys.stderr)
        else:
            sys.stderr.write(done.stdout[-4000:] + done.stderr[-4000:])
        raise Stop(f"{what} failed (status {done.returncode})", FAILED)
    return done.stdout if capture else None


def run_shown(command, what, capture=False, **options):
    """Runs COMMAND (a list) as a shell script runs it: with its messages
    shown as they come and its standard input the tool's own; where it fails,
    stops with status FAILED saying WHAT failed. Returns its standard
    output, as bytes, where asked for with capture=True."""
    if capture:
        options["stdout"] = subprocess.PIPE
    done = subprocess.run(command, **options)
    if done.returncode != 0:
        raise Stop(f"{what} failed (status {done.returncode})", FAILED)
    return done.stdout if capture else None


def write_whole(path, data):
    """Writes DATA (bytes or text) to PATH under a temporary name beside it,
    renamed to PATH when complete."""
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".new.")
    try:
        with os.fdopen(handle, "wb") as stream:
            stream.write(data.encode() if isinstance(data, str) else data)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        with contextlib.suppress(FileNotFoundError):
            os.remove(temporary)
        raise


@contextlib.contextmanager
def locked(path, tool, waiting):
    """Holds an exclusive lock on the file PATH; where another run holds it,
    says WAITING and waits for it. The lock ends with the process, however
    it ends."""
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "a") as stream:
        try:
            fcntl.flock(stream, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            say(tool, waiting)
            fcntl.flock(stream, fcntl.LOCK_EX)
        yield


class Refused(Stop):
    """A folder, file or request that the tool refuses, with the reason."""


# The most characters of a name, line or path that a message shows.
SHOWN = 160


def shown(text):
    """TEXT with every character but printable ASCII escaped, for a
    terminal, cut after SHOWN characters."""
    cut = f"... ({len(text)} characters)" if len(text) > SHOWN else ""
    return "".join(char if " " <= char <= "~" and char != "\\" else ascii(char)[1:-1] for char in text[:SHOWN]) + cut
