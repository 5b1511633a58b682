"""The roots helpers of the apt and keys stages: fresh roots, copies of the run's minimal root of a Debian
release, that the docs' parts are followed in as root, and what apt says there, through the shared shell code
(.ci/shared/sourced.py), each function of it run with no standard input."""
import glob
import os
import shutil
import subprocess

import doc_parts
import sourced

TOP = sourced.TOP
# The first line of apt's own words, where a check shows them.
APT_SAYS = ("E: ", "W: ")


def shell(*args, output=False, log=None):
    """The status of the function ARGS[0] of the shared shell files run with the other ARGS, in the
    project's top folder, with no standard input; its standard output too, with OUTPUT (as text), or
    both its outputs written to the file LOG."""
    where = dict(stdout=subprocess.PIPE) if output and not log else {}
    done = sourced.shared(*args, log=log, stdin=subprocess.DEVNULL, text=True, **where)
    return (done.returncode, done.stdout) if output else done.returncode


def fresh_root(release, folder):
    """FOLDER, made anew as a copy of the run's minimal root of RELEASE."""
    shutil.rmtree(folder, ignore_errors=True)
    subprocess.run(["cp", "-a", sourced.base_root(release), folder], check=True)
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
    files = sorted({name for pattern in sourced.values("docs_files") for name in glob.glob(pattern, root_dir=TOP)})
    try:
        doc_parts.write(folder, [os.path.join(TOP, name) for name in files])
    except doc_parts.Malformed as malformed:
        raise SystemExit(f"ci: the docs' parts: {malformed}")
    return folder


def follow(root, part, how="sh", log=None):
    """The status of the part in the folder PART followed in ROOT from /root, HOW: sh (as saved files)
    or pasted into bash or dash, its outputs in LOG."""
    shutil.rmtree(os.path.join(root, "part"), ignore_errors=True)
    shutil.copytree(part, os.path.join(root, "part"))
    if how == "sh":
        return in_root(root, "sh", "-c", "cd /root && " + sourced.value("follow_blocks"), log=log)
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
