"""What the APT repository's stages share as they make each outcome of scripts/repository and
scripts/check-signed happen: each judged by its status and a line of its output."""
import os
import re
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
REPOSITORY = os.path.join(TOP, "scripts", "repository")
CHECK_SIGNED = os.path.join(TOP, "scripts", "check-signed")
# The first line of apt's own words, where a check shows them.
APT_SAYS = r"^(E|W): "


def run(command, environment=None, errors_only=False):
    """The status of COMMAND, with the NAME=VALUEs of ENVIRONMENT added to
    this one's, and its output (its messages alone, with ERRORS_ONLY)."""
    done = subprocess.run(command, env=dict(os.environ, **(environment or {})), stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL if errors_only else subprocess.PIPE,
                          stderr=subprocess.PIPE if errors_only else subprocess.STDOUT, text=True)
    return done.returncode, done.stderr if errors_only else done.stdout


def first_line(pattern, output):
    return next((line for line in output.splitlines() if re.search(pattern, line)), None)


def judged(tool, name, status, pattern, got, output):
    """Says how the outcome NAME ended, as TOOL, or stops where its status
    GOT is not STATUS with a line of PATTERN."""
    line = first_line(pattern, output)
    if got != status or line is None:
        print(output, file=sys.stderr)
        raise SystemExit(f"ci: {name}: status {got}, not {status} with a line {pattern}")
    print(f'{tool}: {name}: status {got}, "{line}"', flush=True)
    return line


def same_tree(one, other):
    """Whether the folders ONE and OTHER hold the same files and links."""
    return subprocess.run(["diff", "-r", "--no-dereference", one, other], stdout=subprocess.DEVNULL).returncode == 0
