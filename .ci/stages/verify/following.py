"""How the verify stage follows doc/checking.md's part as a person does:
as the ordinary user, through the functions and values of the shared shell
code (.ci/shared/sourced.py), so that they are written once, there."""
import collections
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "shared"))
import sourced  # noqa: E402

# The time zone that the part is followed in: another than this machine's.
ZONE = "TZ=Pacific/Chatham"

# A run of the part: how it was followed (sh, bash or dash), its exit
# status, its output and, where it was traced, strace's lines.
Followed = collections.namedtuple("Followed", "how status log trace")


def still_open():
    """The line that a pasted part prints last, where its shell is still open."""
    return sourced.value("still_open")


def timed(limit):
    """The words that set the user's command to stop after LIMIT seconds, where given."""
    return f'user_command=(timeout -k 10 {limit} "${{user_command[@]}}") && ' if limit else ""


def followed(home, how, trace=None, limit=None):
    """The part in HOME/part, followed HOW, by the ordinary user, started in
    HOME: its blocks run by sh, or pasted into an interactive bash or dash;
    with TRACE, a file for strace's lines; with LIMIT, stopped after so many
    seconds."""
    if how == "sh":
        script = timed(limit) + (f'traced "$2" "${{user_command[@]}}" {ZONE} sh -c "cd $1 && umask 077 && '
                                 '$follow_part" "$1/part"')
    else:
        script = timed(limit) + 'pasted_by_user "$1" "$3" "$2"'
    done = sourced.run(script, home, trace or "", how, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, errors="replace")
    traced = ""
    if trace:
        with open(trace, errors="replace") as stream:
            traced = stream.read()
    return Followed(how, done.returncode, done.stdout, traced)


def as_user(home, part, limit=None):
    """The words that follow the PART (a folder of blocks) by sh, as the ordinary user in HOME."""
    return sourced.command(timed(limit) + f'as_user "$1" env {ZONE} sh -c "umask 077 && $follow_part" "$2"', home, part)


def copy(source, target):
    """TARGET a copy of SOURCE, whatever its files are, with their owners and modes."""
    subprocess.run(["cp", "-a", source, target], check=True)


def remove(path):
    """PATH gone, if it was there, and nothing of other file systems under it."""
    subprocess.run(["rm", "-rf", "--one-file-system", path], check=True)
