#!/usr/bin/python3
"""Whether a folder holds a whole release of a commit (.ci/shared/released):

  release_of.py DIST COMMIT

exits 0 where DIST's SHA256SUMS is one that the release tool takes, every
file that it lists is in DIST with that sum, and the release's record names
COMMIT; exits 1, printing nothing, where any of that fails."""
import os
import sys

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "scripts"))
from release_tool import project, record, sums, util  # noqa: E402


def commit_of(dist):
    """The commit that the release in DIST names, or None where DIST holds no whole release."""
    try:
        version, listed = sums.read(os.path.join(dist, sums.NAME))
        if any(sums.sha256_of(os.path.join(dist, name)) != digest for digest, name in listed):
            return None
        with open(os.path.join(dist, record.name_of(version)), encoding="ascii") as stream:
            text = stream.read()
        architectures = [target.arch for target in project.targets(TOP)]
        head, _ = record.parse(text, version, list(project.DEBIAN.values()), architectures)
    except (util.Stop, OSError, UnicodeDecodeError):
        return None
    return head.commit


def main(argv):
    if len(argv) != 3:
        print("usage: .ci/shared/release_of.py DIST COMMIT", file=sys.stderr)
        return 2
    return 0 if commit_of(argv[1]) == argv[2] else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
