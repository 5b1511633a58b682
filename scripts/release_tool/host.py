"""This machine, as the release and CI ask of it: its Debian release (from
os-release) and its architecture (from dpkg), each read once a run."""
import functools
import platform
import shlex
import subprocess


@functools.cache
def os_release():
    """The fields of this machine's os-release, or none where it has none."""
    try:
        return platform.freedesktop_os_release()
    except OSError:
        return {}


def fields_of(text):
    """The fields of the os-release TEXT of another root (shell assignments, one a line)."""
    fields = {}
    for line in text.splitlines():
        words = shlex.split(line, comments=True) if line.strip() else []
        if len(words) == 1 and "=" in words[0]:
            name, _, value = words[0].partition("=")
            fields[name] = value
    return fields


def release_of(fields):
    """The Debian release's number that os-release's FIELDS give, or None."""
    digits = fields.get("VERSION_ID", "").split(".")[0]
    return int(digits) if digits.isdigit() else None


def codename_of(fields):
    """The Debian code name that os-release's FIELDS give, or ""."""
    return fields.get("VERSION_CODENAME", "")


def release():
    """This machine's Debian release number, or None."""
    return release_of(os_release())


def codename():
    """This machine's Debian code name, or "" where os-release names none."""
    return codename_of(os_release())


@functools.cache
def arch():
    """This machine's Debian architecture, as dpkg builds for it."""
    return subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          check=True).stdout.strip()
