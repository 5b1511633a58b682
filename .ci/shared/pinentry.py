#!/usr/bin/python3
"""A pinentry for continuous integration, which gpg-agent runs as its
pinentry-program (gpg-agent.conf): it speaks the Assuan protocol on its
standard input and output, and answers every request for a passphrase
with the one in the file beside it, PROGRAM.passphrase (PROGRAM its own
path as run), as a person at a text terminal would type it, but only
where gpg-agent named a terminal to ask on (OPTION ttyname, from the
GPG_TTY of the gpg that asks): without one it refuses, as a text pinentry
does. Each request is recorded in PROGRAM.log, a line each: the time
(seconds since the epoch), then "asked on TTY" or "refused: no terminal".
Everything else it is told or asked it takes with OK."""
import os
import sys
import time

# What a text pinentry answers when it has no terminal to ask on (GPG_ERR_ENOTTY, from the pinentry).
NO_TERMINAL = "ERR 83918950 Inappropriate ioctl for device <Pinentry>"


def escaped(data):
    """DATA as an Assuan data line carries it."""
    return data.replace("%", "%25").replace("\r", "%0D").replace("\n", "%0A")


def terminal(path):
    """Whether PATH names a terminal that can be opened."""
    if path is None:
        return False
    try:
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    except OSError:
        return False
    try:
        return os.isatty(fd)
    finally:
        os.close(fd)


def replies(line, state, program, clock=time.time):
    """The lines that answer the request LINE; STATE holds what earlier ones set."""
    command, _, argument = line.rstrip("\r\n").partition(" ")
    command = command.upper()
    if command == "OPTION" and argument.startswith("ttyname="):
        state["tty"] = argument[len("ttyname="):]
    if command == "GETINFO" and argument == "pid":
        return [f"D {os.getpid()}", "OK"]
    if command == "GETPIN":
        asked = terminal(state.get("tty"))
        with open(f"{program}.log", "a", encoding="utf-8") as stream:
            stream.write(f"{clock():.3f} {'asked on ' + state['tty'] if asked else 'refused: no terminal'}\n")
        if not asked:
            return [NO_TERMINAL]
        with open(f"{program}.passphrase", encoding="utf-8") as stream:
            return [f"D {escaped(stream.read().rstrip(chr(10)))}", "OK"]
    if command == "BYE":
        state["done"] = True
    return ["OK"]


def main(argv):
    state = {}
    print("OK Pleased to meet you", flush=True)
    for line in sys.stdin:
        for reply in replies(line, state, argv[0]):
            print(reply, flush=True)
        if state.get("done"):
            break
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
