"""How the stage follows doc/checking.md's part as a person does: through
the shell functions and values that continuous integration's scripts share
(.ci/shared/checks.sh), each run as a program, so that they are written
once, there."""
import collections
import functools
import os
import subprocess

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
SHARED = "source scripts/strict.sh && source .ci/shared/checks.sh && "
# The time zone that the part is followed in: another than this machine's.
ZONE = "TZ=Pacific/Chatham"

# A run of the part: how it was followed (sh, bash or dash), its exit
# status, its output and, where it was traced, strace's lines.
Followed = collections.namedtuple("Followed", "how status log trace")


def shell(script, *args, **run):
    """The finished run of the bash SCRIPT, with ARGS as $1..., after the shared functions."""
    return subprocess.run(["bash", "-c", SHARED + script, "bash", *args], cwd=TOP, **run)


def command(script, *args):
    """The words that run SCRIPT so, for a process of its own."""
    return ["bash", "-c", SHARED + script, "bash", *args]


def output(script, *args):
    return shell(script, *args, check=True, stdout=subprocess.PIPE, text=True).stdout


@functools.cache
def value(name):
    """The value of the shared variable NAME."""
    return output(f'printf "%s" "${name}"')


def user():
    """The ordinary user as whom the part is followed."""
    return value("ci_user")


def still_open():
    """The line that a pasted part prints last, where its shell is still open."""
    return value("still_open")


def user_folder():
    """A new folder of the ordinary user's own (.ci/shared/user makes the user)."""
    subprocess.run([os.path.join(TOP, ".ci", "shared", "user")], check=True)
    return output("user_folder").strip()


def run_keys(folder):
    """The run's two signing keys, made in the GnuPG home FOLDER, which this
    process then uses, with the maintainer's published: their fingerprints,
    the maintainer's first."""
    lines = output('run_keys "$1" >/dev/null && printf "%s\\n" "$GNUPGHOME" "$PROGRAM_KEYS" "${keys[@]}"',
                   folder).splitlines()
    os.environ["GNUPGHOME"], os.environ["PROGRAM_KEYS"] = lines[:2]
    return lines[2:]


def check_part(folder):
    """doc/checking.md's part, written into FOLDER: the folder of its blocks."""
    return output('doc_parts "$1" && part_of "$1" "$doc_check"', folder).strip()


def chown(path):
    subprocess.run(["chown", "-R", f"{user()}:", path], check=True)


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
    done = shell(script, home, trace or "", how, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                 stderr=subprocess.STDOUT, text=True, errors="replace")
    traced = ""
    if trace:
        with open(trace, errors="replace") as stream:
            traced = stream.read()
    return Followed(how, done.returncode, done.stdout, traced)


def as_user(home, part, limit=None):
    """The words that follow the PART (a folder of blocks) by sh, as the ordinary user in HOME."""
    return command(timed(limit) + f'as_user "$1" env {ZONE} sh -c "umask 077 && $follow_part" "$2"', home, part)


def copy(source, target):
    """TARGET a copy of SOURCE, whatever its files are, with their owners and modes."""
    subprocess.run(["cp", "-a", source, target], check=True)


def remove(path):
    """PATH gone, if it was there, and nothing of other file systems under it."""
    subprocess.run(["rm", "-rf", "--one-file-system", path], check=True)
