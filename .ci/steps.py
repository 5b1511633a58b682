#!/usr/bin/python3
"""What continuous integration needs to follow the maintainer's release
step by step as a person at a text terminal does (.ci/release-steps):

  steps.py run LOG COMMAND...
                 runs COMMAND in a session of its own whose controlling
                 terminal, standard input, output and error are a new
                 pseudo-terminal, as a login's are, and nothing typed;
                 writes to LOG each line that it prints behind the time
                 it was printed (seconds since the epoch), then its exit;
                 exits with its status
  steps.py late RECORD LOG...
                 exits 1, naming each, where a passphrase was asked for
                 (RECORD, .ci/shared/pinentry.py's) after a step's build began
                 (the trace of `scripts/release` in its LOG) and before
                 that step ended, or where a step built without asking
                 for it before its build began
  steps.py left FILE...
                 exits 1, naming each line, where a FILE still says that
                 something is a placeholder or unpublished
"""
import os
import pty
import re
import select
import sys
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


def run(log, command):
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.execvp(command[0], command)
        finally:
            os._exit(127)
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


def left(texts):
    """Each (path, number, line) of TEXTS (by path) that says that something is a placeholder or unpublished."""
    found = []
    for path, text in texts.items():
        numbers = sorted({text.count("\n", 0, match.start()) + 1 for match in LEFT.finditer(text)})
        found += [(path, number, text.splitlines()[number - 1]) for number in numbers]
    return found


def main(argv):
    if len(argv) > 3 and argv[1] == "run":
        return run(argv[2], argv[3:])
    if len(argv) > 2 and argv[1] == "late":
        problems = late([when for when, _ in lines(argv[2])], [(path, lines(path)) for path in argv[3:]])
        for problem in problems:
            print(f"ci: {problem}", file=sys.stderr)
        return 1 if problems else 0
    if len(argv) > 2 and argv[1] == "left":
        texts = {}
        for path in argv[2:]:
            with open(path, encoding="utf-8") as stream:
                texts[path] = stream.read()
        found = left(texts)
        for path, number, line in found:
            print(f"ci: {path}:{number} still says that something is a placeholder or unpublished: {line}",
                  file=sys.stderr)
        return 1 if found else 0
    print("usage: .ci/steps.py run LOG COMMAND... | late RECORD LOG... | left FILE...", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
