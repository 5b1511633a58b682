#!/usr/bin/python3
"""The options of the piuparts runs of .ci/piuparts, and the judgement of
each run:

  piuparts_checks.py options BASETGZ TMPDIR LOG RELEASE...
  piuparts_checks.py judge NAME LOG STATUS

options prints piuparts' options, one a line, for a run from the root in
BASETGZ through each RELEASE after the first, from the Debian archive
itself among the mirrors that the roots are made from, logging to LOG.
judge prints that the run NAME passed where it exited with STATUS 0 and
its LOG says that every test passed; otherwise the end of LOG, and says
that it failed, with exit status 1."""
import os
import sys

TOP = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
sys.path.insert(0, os.path.join(TOP, "scripts"))
from release_tool import roots  # noqa: E402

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
    for line in lines:
        words = [word for word in line.split() if not word.startswith("[")]
        if len(words) >= 3 and words[0] == "deb" and "-" not in words[2]:
            return words[1]
    raise SystemExit("piuparts: no mirror of the Debian archive itself among:\n" + "\n".join(lines))


def options(basetgz, mirror, tmpdir, log, releases):
    return [f"--basetgz={basetgz}", f"--mirror={mirror} main", f"--tmpdir={tmpdir}", "--no-upgrade-test",
            f"--ignore={IGNORED}", f"--log-file={log}"] + [f"--distribution={release}" for release in releases]


def judge(name, log, status):
    """The lines to print of run NAME, and whether it passed."""
    if status == 0 and any(line.rstrip().endswith(PASSED) for line in log.splitlines()):
        return [f"piuparts: {name} passed"], True
    return log.splitlines()[-TAIL:], False


def main(args):
    if len(args) >= 5 and args[0] == "options":
        mirror = main_mirror(roots.mirrors(roots.host_codename()))
        print("\n".join(options(args[1], mirror, args[2], args[3], args[4:])))
        return 0
    if len(args) == 4 and args[0] == "judge":
        try:
            with open(args[2], encoding="utf-8", errors="replace") as stream:
                log = stream.read()
        except FileNotFoundError:  # piuparts stopped before it began its log
            log = ""
        lines, passed = judge(args[1], log, int(args[3]))
        print("\n".join(lines))
        if not passed:
            print(f"ci: piuparts failed {args[1]}", file=sys.stderr)
        return 0 if passed else 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
