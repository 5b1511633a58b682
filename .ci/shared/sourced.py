"""CI's shared shell code (.ci/shared/checks.sh and what it sources), for the
stages in Python: its functions run, and its variables read, with it
sourced in the top of the tree, so that each of them is defined once."""
import os
import subprocess

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def shared(*words, **options):
    """Runs WORDS, a function of the shared code or a program, with that code sourced; OPTIONS are
    subprocess.run's."""
    return subprocess.run(["bash", "-c", 'source .ci/shared/checks.sh && "$@"', "shared", *words], cwd=TOP,
                          **options)


def output(*words):
    """What WORDS print, run as shared runs them, but for the last line break; where they fail or print
    nothing, stops saying so."""
    done = shared(*words, capture_output=True, text=True)
    if done.returncode != 0 or not done.stdout.strip():
        raise SystemExit(f"{done.stderr}ci: {' '.join(words)} failed (status {done.returncode})")
    return done.stdout.rstrip("\n")


def value(name):
    """The value of the shared code's variable NAME."""
    return output("eval", f'printf %s "${name}"')


def values(name):
    """The words of the shared code's array NAME."""
    return output("eval", f'printf "%s\\n" "${{{name}[@]}}"').split("\n")
