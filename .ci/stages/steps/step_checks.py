"""What the steps stage needs to follow the maintainer's release step by
step as a person at a text terminal does: a command run on a terminal of
its own, its lines timed; the times that the passphrase was asked for,
against each step's build; and the sentences that a first release must
leave behind."""
import os
import pwd
import re
import select
import time

# The trace (sh -x) of the command that starts a build.
BUILD = re.compile(r"^\+ (?:[A-Za-z_][A-Za-z0-9_]*=\S* )*scripts/release(?: |$)")
# What says that something is a placeholder or unpublished, over any line break.
LEFT = re.compile(r"placeholder|\.invalid\b|published\s+yet|none-published|unpublished|not\s+(?:yet\s+)?published",
                  re.I)


def stamped(stream, data, clock=time.time):
    """Writes to STREAM each whole line of DATA behind the time, as the terminal
    shows it (what follows its last carriage return); the rest."""
    *lines, rest = data.split(b"\n")
    for line in lines:
        stream.write(f"{clock():.3f} {line.decode(errors='replace').rstrip(chr(13)).rsplit(chr(13), 1)[-1]}\n")
    stream.flush()
    return rest


def run(log, command, owner=None):
    """Runs COMMAND in a session of its own whose controlling terminal, standard input, output and error are a
    new pseudo-terminal, as a login's are, the user OWNER's where given (as login gives a user the terminal),
    with nothing typed; writes to LOG each line that it prints behind the time it was printed (seconds since
    the epoch), then its exit; returns its status."""
    fd, terminal = os.openpty()
    if owner is not None:
        user = pwd.getpwnam(owner)
        os.chown(os.ttyname(terminal), user.pw_uid, user.pw_gid)
    pid = os.fork()
    if pid == 0:
        try:
            os.close(fd)
            os.login_tty(terminal)
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    os.close(terminal)
    rest, status = b"", None
    with open(log, "w", encoding="utf-8") as stream:
        stream.write(f"{time.time():.3f} steps: start {' '.join(command)}\n")
        while True:
            ready = select.select([fd], [], [], 0.2)[0]
            try:
                data = os.read(fd, 65536) if ready else b""
            except OSError:  # the terminal is closed: every process on it has ended
                data = None
            if data:
                rest = stamped(stream, rest + data)
                continue
            if status is None:
                done, status = os.waitpid(pid, os.WNOHANG)
                status = os.waitstatus_to_exitcode(status) if done else None
            if data is None or (status is not None and not ready):
                break
        stamped(stream, rest + b"\n" if rest else b"")
        stream.write(f"{time.time():.3f} steps: exit {status}\n")
    os.close(fd)
    return status


def lines(path):
    """The (time, text) of each line of the LOG or RECORD at PATH."""
    with open(path, encoding="utf-8", newline="\n") as stream:
        return [(float(line.split(" ", 1)[0]), line.rstrip("\n").split(" ", 1)[1]) for line in stream if line.strip()]


def late(asked, logs):
    """Each problem of the times ASKED, given the LOGS (each a path and its
    lines): an ask between a build's start and its step's end, or a build
    with no ask before it in its step."""
    problems = []
    for path, logged in logs:
        began = next((when for when, text in logged if BUILD.match(text)), None)
        if began is None:
            continue
        start, end = logged[0][0], logged[-1][0]
        during = [when for when in asked if began <= when <= end]
        problems += [f"{path}: the passphrase was asked for {when - began:.1f} s after the build began"
                     for when in during]
        if not any(start <= when < began for when in asked):
            problems.append(f"{path}: the step built without asking for the passphrase before the build began")
    return problems


def unasked(record):
    """Each line of the pinentry's RECORD (.ci/shared/pinentry.py's, its lines) where gpg named no terminal to
    ask on, as when GPG_TTY holds what tty prints off one."""
    return [f"the passphrase was asked for on no terminal: {text}" for _, text in record
            if not text.startswith("asked on ")]


def left(texts):
    """Each (path, number, line) of TEXTS (by path) that says that something is a placeholder or unpublished."""
    found = []
    for path, text in texts.items():
        numbers = sorted({text.count("\n", 0, match.start()) + 1 for match in LEFT.finditer(text)})
        found += [(path, number, text.splitlines()[number - 1]) for number in numbers]
    return found
