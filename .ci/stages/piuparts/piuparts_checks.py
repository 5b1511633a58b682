"""The piuparts stage's runs: the options of each, from the Debian archive
itself among the mirrors that the roots are made from, and the judgement of
each by its status and its log."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts"))
from release_tool import sources  # noqa: E402

# From Debian 13 on, debconf leaves its empty temporary folder
# /var/cache/debconf/tmp.ci/ behind whenever a package is installed from a
# file, Debian's own packages too: that one path is debconf's, not the
# package's, so it alone is ignored.
IGNORED = "/var/cache/debconf/tmp.ci/"
# The line of piuparts' log that ends a run in which every test passed.
PASSED = "PASS: All tests."
# How much of a failed run's log is shown.
TAIL = 60


def main_mirror(lines):
    """The address of the Debian archive itself among sources LINES: the
    first whose suite is the release's own, not its updates or security's."""
    mirror = sources.main_archive(sources.one_line(lines))
    if mirror is None:
        raise SystemExit("piuparts: no mirror of the Debian archive itself among:\n" + "\n".join(lines))
    return mirror


def options(basetgz, mirror, tmpdir, log, releases):
    """piuparts' options for a run from the root in BASETGZ through each of
    RELEASES after the first, logging to LOG."""
    return [f"--basetgz={basetgz}", f"--mirror={mirror} main", f"--tmpdir={tmpdir}", "--no-upgrade-test",
            f"--ignore={IGNORED}", f"--log-file={log}"] + [f"--distribution={release}" for release in releases]


def judge(name, log, status):
    """The lines to print of run NAME, and whether it passed."""
    if status == 0 and any(line.rstrip().endswith(PASSED) for line in log.splitlines()):
        return [f"piuparts: {name} passed"], True
    return log.splitlines()[-TAIL:], False


def log_of(path):
    """The text of the log at PATH, empty where piuparts stopped before it began one."""
    try:
        with open(path, encoding="utf-8", errors="replace") as stream:
            return stream.read()
    except FileNotFoundError:
        return ""
