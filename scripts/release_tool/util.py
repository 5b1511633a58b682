"""What every part of the release tool shares: its exit statuses, its
errors, running a command, and writing a file or folder whole or not at all."""
import contextlib
import fcntl
import os
import shutil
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


def run(command, what, **options):
    """Runs COMMAND (a list); where it fails, stops with status FAILED saying
    WHAT failed, after showing the command's own output."""
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, **options)
    if done.returncode != 0:
        sys.stderr.write(done.stdout[-4000:] + done.stderr[-4000:])
        raise Stop(f"{what} failed (status {done.returncode})", FAILED)


def logged(command, log, **options):
    """Runs COMMAND (a list) with no standard input, its output added to the
    file LOG; whether it succeeded."""
    with open(log, "ab") as stream:
        return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=stream, stderr=subprocess.STDOUT,
                              **options).returncode == 0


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


def made_whole(path, make, folder=False, replace=False):
    """Makes PATH whole or not at all: MAKE, a function of a temporary name
    beside PATH, writes a file there (or, where FOLDER, fills the folder made
    there) and returns whether it is complete; then it is renamed PATH, in
    place of any file there (with REPLACE, of a folder there too, which is
    moved aside first and removed once PATH is in place; without, a folder
    there that holds anything stays and the rename fails), readable by all.
    Otherwise, or where MAKE raises, nothing is left of it and what was at
    PATH stays. Returns whether PATH was made."""
    beside, prefix = os.path.dirname(os.path.abspath(path)), f".new.{os.path.basename(path)}."
    if folder:
        temporary = tempfile.mkdtemp(dir=beside, prefix=prefix)
    else:
        handle, temporary = tempfile.mkstemp(dir=beside, prefix=prefix)
        os.close(handle)
    try:
        whole = make(temporary)
        if whole:
            os.chmod(temporary, 0o755 if folder else 0o644)
            (replaced if replace else os.replace)(temporary, path)
        return whole
    finally:
        removed(temporary)


def replaced(made, path):
    """Renames MADE to PATH; a folder at PATH is renamed aside first, and removed once MADE is in place."""
    if not (os.path.isdir(path) and not os.path.islink(path)):
        os.replace(made, path)
        return
    aside = tempfile.mkdtemp(dir=os.path.dirname(os.path.abspath(path)), prefix=f".old.{os.path.basename(path)}.")
    try:
        os.replace(path, aside)
    except OSError:
        os.rmdir(aside)
        raise
    try:
        os.replace(made, path)
    except BaseException:
        os.replace(aside, path)
        raise
    removed(aside)


def write_whole(path, data):
    """Writes DATA (bytes or text) to PATH whole or not at all."""
    def write(temporary):
        with open(temporary, "wb") as stream:
            stream.write(data.encode() if isinstance(data, str) else data)
        return True
    made_whole(path, write)


def removed(path):
    """Removes PATH, whatever it is, where there is anything: a folder and all in it, or a link itself."""
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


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
