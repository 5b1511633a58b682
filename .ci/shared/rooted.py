"""The shell functions and values that stages share (.ci/shared/roots.sh, checks.sh, docs.sh), for the stages
written in Python: each run as a program of its own, so that each is written once, in the shell."""
import contextlib
import glob
import os
import shlex
import shutil
import subprocess

import doc_parts

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# A function of those files runs as bash's arguments once they are sourced.
LIBRARIES = 'source scripts/strict.sh && source .ci/shared/roots.sh && source .ci/shared/checks.sh && "$@"'
# The first line of apt's own words, where a check shows them.
APT_SAYS = ("E: ", "W: ")


def shell(*args, output=False, log=None):
    """The status of the function ARGS[0] of the shared shell files run with the other ARGS, in the
    project's top folder, with no standard input; its standard output too, with OUTPUT (as text), or
    both its outputs written to the file LOG."""
    with open(log, "w", encoding="utf-8") if log else contextlib.nullcontext() as stream:
        where = dict(stdout=stream, stderr=subprocess.STDOUT) if log else \
            dict(stdout=subprocess.PIPE if output else None)
        done = subprocess.run(["bash", "-c", LIBRARIES, "bash", *args], cwd=TOP, stdin=subprocess.DEVNULL, text=True,
                              **where)
    return (done.returncode, done.stdout) if output else done.returncode


def printed(*args):
    """What the function ARGS prints, its lines, where it succeeds; stops, saying so, where it fails."""
    status, out = shell(*args, output=True)
    if status:
        raise SystemExit(f"ci: {' '.join(args[:2])} failed")
    return out.splitlines()


def value(name):
    """The value of the shared shell variable NAME: an array's items, or the one item of a string."""
    return printed("eval", f'printf "%s\\n" "${{{name}[@]}}"')


def releases():
    """The code names of the Debian releases that the project is built and tested on."""
    return value("releases")


def base_root(release):
    """The folder of the run's minimal root of RELEASE, made once (base_root): copy it, change nothing."""
    return printed("base_root", release)[-1]


def fresh_root(release, folder):
    """FOLDER, made anew as a copy of the run's minimal root of RELEASE."""
    shutil.rmtree(folder, ignore_errors=True)
    subprocess.run(["cp", "-a", base_root(release), folder], check=True)
    return folder


def in_root(root, *command, log=None):
    """The status of COMMAND run as root in ROOT (in_root), its outputs written to LOG, where given."""
    return shell("in_root", root, *command, log=log)


def chroot(root, *command):
    """The standard output of COMMAND, run by chroot in ROOT, as text (standard error with it)."""
    return subprocess.run(["chroot", root, *command], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True).stdout


def installed(root, package):
    """The version of PACKAGE installed in ROOT, empty where none is."""
    return chroot(root, "dpkg-query", "-W", "-f", "${Version}", package)


def uncache(root):
    shell("uncache", root)


def parts(folder):
    """FOLDER, made anew, where the docs' parts are written (.ci/shared/doc_parts.py), each block byte for byte."""
    shutil.rmtree(folder, ignore_errors=True)
    files = sorted({name for pattern in value("docs_files") for name in glob.glob(pattern, root_dir=TOP)})
    try:
        doc_parts.write(folder, [os.path.join(TOP, name) for name in files])
    except doc_parts.Malformed as malformed:
        raise SystemExit(f"ci: the docs' parts: {malformed}")
    return folder


def part_of(folder, heading):
    """The folder of the part of the docs under the heading whose shell variable is HEADING."""
    return printed("part_of", folder, value(heading)[0])[-1]


def follow(root, part, how="sh", log=None):
    """The status of the part in the folder PART followed in ROOT from /root, HOW: sh (as saved files)
    or pasted into bash or dash, its outputs in LOG."""
    shutil.rmtree(os.path.join(root, "part"), ignore_errors=True)
    shutil.copytree(part, os.path.join(root, "part"))
    if how == "sh":
        return in_root(root, "sh", "-c", "cd /root && " + value("follow_blocks")[0], log=log)
    return shell("pasted", root, how, log=log)


def stopped(how, log):
    """Whether the part, followed HOW with its output in the file LOG, left its shell open."""
    return shell("stopped", how, log) == 0


def read(path):
    with open(path, encoding="utf-8", errors="replace") as stream:
        return stream.read()


def says(log):
    """The first line of apt's own words in the file LOG, or nothing."""
    return next((line for line in read(log).splitlines() if line.startswith(APT_SAYS)), "")


def run_keys(folder):
    """The fingerprints of the run's two signing keys (run_keys), the maintainer's first, made in the new
    GnuPG home FOLDER, which this process's gpg uses from now on, with PROGRAM_KEYS naming the published one."""
    made = f'run_keys {shlex.quote(folder)} && printf "%s\\n" "$GNUPGHOME" "$PROGRAM_KEYS" "${{keys[@]}}"'
    lines = printed("eval", made)
    os.environ.update(GNUPGHOME=lines[0], PROGRAM_KEYS=lines[1])
    return lines[2:]


def released():
    """dist/ a release of the commit checked out, asked for as every stage asks for one."""
    subprocess.run([os.path.join(TOP, ".ci", "shared", "released")], check=True)
