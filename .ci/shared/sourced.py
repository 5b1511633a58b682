"""CI's shared shell code, for the stages written in Python: the one way
there. scripts/strict.sh, .ci/shared/roots.sh and .ci/shared/checks.sh
(which sources docs.sh and keys.sh) are sourced in the top of the tree
before each of its functions runs and each of its variables is read, so
that each of them is defined once, in the shell; and what several stages
take from it (the run's keys, the ordinary user's folders, the docs' parts,
the base roots, a release in dist/) is here, once."""
import functools
import os
import subprocess

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The shared code, sourced before a bash script; a failure to source it stops the script.
SOURCED = "source scripts/strict.sh && source .ci/shared/roots.sh && source .ci/shared/checks.sh && "
# The script that runs its arguments: a function of the shared code, or a program, and its words.
WORDS = '"$@"'


def command(script, *args):
    """The words that run the bash SCRIPT after the shared code, with ARGS as $1 and on, for a process of
    its own started in the top of the tree."""
    return ["bash", "-c", SOURCED + script, "bash", *args]


def run(script, *args, log=None, **options):
    """The finished run of the bash SCRIPT with ARGS, after the shared code, in the top of the tree; with
    LOG, a file that both its outputs are written to. OPTIONS are subprocess.run's."""
    if log is None:
        return subprocess.run(command(script, *args), cwd=TOP, **options)
    with open(log, "w", encoding="utf-8") as stream:
        return run(script, *args, stdout=stream, stderr=subprocess.STDOUT, **options)


def shared(*words, **options):
    """The finished run of WORDS, a function of the shared code or a program and its arguments, as run
    runs a script."""
    return run(WORDS, *words, **options)


def printed(script, *args, stderr=subprocess.PIPE, **options):
    """What the bash SCRIPT with ARGS prints, run so, but for its last line break; where it fails or
    prints nothing, stops, saying so after what it wrote on standard error (kept for that, unless STDERR
    sends it elsewhere)."""
    done = run(script, *args, stdout=subprocess.PIPE, stderr=stderr, text=True, **options)
    if done.returncode != 0 or not done.stdout.strip():
        what = " ".join(args if script == WORDS else (script, *args))
        raise SystemExit(f"{done.stderr or ''}ci: {what} failed (status {done.returncode})")
    return done.stdout.rstrip("\n")


def output(*words, **options):
    """What WORDS print, run as shared runs them, but for the last line break; where they fail or print
    nothing, stops saying so."""
    return printed(WORDS, *words, **options)


@functools.cache
def defined(script):
    """What SCRIPT, which reads the shared code's definitions, prints: the same throughout a run."""
    return printed(script)


def value(name):
    """The value of the shared code's variable NAME."""
    return defined(f'printf %s "${name}"')


def values(name):
    """The words of the shared code's array NAME."""
    return defined(f'printf "%s\\n" "${{{name}[@]}}"').split("\n")


def run_keys(folder):
    """The fingerprints of the run's two signing keys (run_keys), the maintainer's first, made in the new
    GnuPG home FOLDER, which this process's gpg uses from now on, with PROGRAM_KEYS naming the published one."""
    made = printed('run_keys "$1" >/dev/null && printf "%s\\n" "$GNUPGHOME" "$PROGRAM_KEYS" "${keys[@]}"', folder,
                   stdin=subprocess.DEVNULL, stderr=None).split("\n")
    os.environ.update(GNUPGHOME=made[0], PROGRAM_KEYS=made[1])
    return made[2:]


def user():
    """The ordinary user that CI runs the docs' parts as (ci_user)."""
    return value("ci_user")


def handed(path):
    """PATH, with all that it holds, made the ordinary user's own."""
    subprocess.run(["chown", "-R", f"{user()}:", path], check=True)


def user_folder():
    """A new folder of the ordinary user's own (.ci/shared/user makes the user, where it is not there yet)."""
    subprocess.run([os.path.join(TOP, ".ci", "shared", "user")], check=True)
    return output("user_folder")


def doc_parts(folder, *settings):
    """FOLDER, made anew, holding the docs' parts (doc_parts), each NAME=VALUE of SETTINGS setting NAME where
    a block sets it to a value written out."""
    if shared("doc_parts", folder, *settings).returncode != 0:
        raise SystemExit("ci: the docs' parts could not be written")
    return folder


def part_of(folder, heading):
    """The folder of the part, of the docs' parts in FOLDER, under the heading that the shared variable
    HEADING holds."""
    return output("part_of", folder, value(heading))


def base_root(release):
    """The folder of the run's minimal root of RELEASE, made once (base_root): copy it, change nothing."""
    return output("base_root", release, stdin=subprocess.DEVNULL, stderr=None)


def released():
    """dist/ a release of the commit checked out, asked for as every stage asks for one."""
    subprocess.run([os.path.join(TOP, ".ci", "shared", "released")], check=True)
