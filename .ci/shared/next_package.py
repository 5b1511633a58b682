"""The amd64 package of the version after the release's, its changelog entry dated today, that the apt and
keys stages publish (made)."""
import os
import re
import shutil
import subprocess
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def next_version(version):
    """VERSION with its last number one higher."""
    head, _, last = version.rpartition(".")
    if not last.isdigit():
        raise SystemExit(f"ci: the version {version} does not end in a number")
    return f"{head}.{int(last) + 1}" if head else str(int(last) + 1)


def edited(text, pattern, replacement, name):
    changed, made = re.subn(pattern, replacement, text, count=1, flags=re.M)
    if not made:
        raise SystemExit(f"ci: {name} has no line {pattern}")
    return changed


def versioned(cmake, changelog, version, day):
    """The texts of CMakeLists.txt and CHANGELOG.md of the version after
    VERSION, its changelog entry, the unreleased one, dated DAY."""
    after = next_version(version)
    return (edited(cmake, rf"^project\(program VERSION {re.escape(version)}\b", f"project(program VERSION {after}",
                   "CMakeLists.txt"),
            edited(changelog, r"^## \[Unreleased\]$", f"## [{after}] - {day}", "CHANGELOG.md"))


def made(clone, version):
    """The path of the package, built in CLONE, a new clone of this repository at the version after VERSION;
    where CI_SHARED names a folder that the stages of a run share, the clone is made there, once."""
    if os.environ.get("CI_SHARED"):
        clone = os.path.join(os.environ["CI_SHARED"], f"next-{version}")
    package = os.path.join(clone, "build", "package", f"program_{next_version(version)}_amd64.deb")
    if not os.path.isfile(package):
        shutil.rmtree(clone, ignore_errors=True)
        subprocess.run(["git", "clone", "-q", TOP, clone], check=True)
        paths = [os.path.join(clone, name) for name in ("CMakeLists.txt", "CHANGELOG.md")]
        texts = []
        for path in paths:
            with open(path, encoding="utf-8") as stream:
                texts.append(stream.read())
        for path, text in zip(paths, versioned(*texts, version, time.strftime("%Y-%m-%d", time.gmtime()))):
            with open(path, "w", encoding="utf-8") as stream:
                stream.write(text)
        with open(f"{clone}.log", "wb") as log:
            built = subprocess.run(["cmake", "--workflow", "--preset", "package"], cwd=clone, stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=subprocess.STDOUT).returncode == 0
        if not built:
            with open(f"{clone}.log", "rb") as log:
                sys.stderr.buffer.write(log.read())
            raise SystemExit(f"ci: the version after {version} did not build")
    return package
