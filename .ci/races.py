#!/usr/bin/python3
"""Races against the check's part of doc/checking.md (.ci/verify-races): a
second process that changes the release folder while the part reads it.

  races.py make SIGNED OUT RAN
      in OUT, for each race of SWAPS, a folder of the files that it swaps
      in (a source whose check writes the file RAN when it runs, and, for
      sums-and-source, a SHA256SUMS that lists that source's sum), and
      OUT/device, a copy of the release folder SIGNED whose first listed
      artefact is a character device (/dev/zero's) instead
  races.py swap FOLDER RACE FROM READY
      watches FOLDER (inotifywait), writes the file READY once it does, and
      as soon as the file that RACE names is first closed, renames each
      file of FROM over FOLDER's own; prints what it swapped, and when
  races.py judge RACE HOW LOG HOME SWAPPED STILL_OPEN
      whether the part, pasted HOW (bash or dash) on HOME/release while the
      race ran (SWAPPED, what the swap printed), with its output in LOG,
      refused the folder, or judged only what it had checked:
      the swap happened, the source's check in HOME is not the swapped one
      and never ran, and the shell stayed open (STILL_OPEN); says so, or
      exits 1
"""
import hashlib
import os
import re
import shutil
import stat
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "scripts"))
sys.path.insert(0, HERE)
import forged  # noqa: E402
from release_tool import project, sums  # noqa: E402

# Each race that swaps files: the file whose first close starts it, and
# what it swaps in then. sums-and-source swaps as soon as SHA256SUMS has
# been read (as sqv of the folder would), source as soon as the source has
# been read (as sha256sum of the folder would, before tar).
SWAPS = {"sums-and-source": sums.NAME, "source": "SOURCE"}
DEVICE = "device"
# The first line of the check's own script in a source made by forged.source_that_runs.
SWAPPED_SCRIPT = b"#!/bin/sh\ntouch "
MATCHES = "verify-release: every artefact matches the release"
# The lines of the part's refusals: a sum that does not match, and anything
# but regular files in the folder (whose echo, as an interactive shell shows
# it, names no file).
FAILED = re.compile(r": FAILED$", re.M)
NOT_REGULAR = re.compile(r"Stop: not a regular file of the download: release/.*$", re.M)


def trigger(race, version):
    return project.source_name(version) if SWAPS[race] == "SOURCE" else SWAPS[race]


def write_swaps(signed, out, version, source):
    """The folders in OUT of what each race of SWAPS swaps in for the release
    folder SIGNED of VERSION, whose swapped source is SOURCE's bytes."""
    for race in SWAPS:
        folder = os.path.join(out, race)
        os.makedirs(folder)
        with open(os.path.join(folder, project.source_name(version)), "wb") as stream:
            stream.write(source)
    with open(os.path.join(signed, sums.NAME), encoding="ascii") as stream:
        lines = stream.read().splitlines(keepends=True)
    name = project.source_name(version)
    with open(os.path.join(out, "sums-and-source", sums.NAME), "w", encoding="ascii") as stream:
        stream.writelines(f"{hashlib.sha256(source).hexdigest()}  {name}\n" if line.endswith(f"  {name}\n") else line
                          for line in lines)


def make(signed, out, ran):
    version, listed = sums.read(os.path.join(signed, sums.NAME))
    write_swaps(signed, out, version, forged.source_that_runs(os.path.join(signed, project.source_name(version)), ran))
    device = os.path.join(out, DEVICE)
    shutil.copytree(signed, device)
    first = os.path.join(device, listed[0][1])
    os.remove(first)
    os.mknod(first, 0o644 | stat.S_IFCHR, os.makedev(1, 5))


def swap(folder, race, source, ready):
    version, _ = sums.read(os.path.join(folder, sums.NAME))
    name = trigger(race, version)
    watch = subprocess.Popen(["inotifywait", "-m", "-e", "close_nowrite", "--format", "%f", folder],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    for line in watch.stderr:
        if line.startswith("Watches established"):
            break
    with open(ready, "w") as stream:
        stream.write("watching\n")
    try:
        for line in watch.stdout:
            if line.rstrip("\n") == name:
                swapped = sorted(os.listdir(source))
                for listed in swapped:
                    os.rename(os.path.join(source, listed), os.path.join(folder, listed))
                print(f"swapped {' '.join(swapped)} as soon as {name} was closed", flush=True)
                return 0
    finally:
        watch.kill()
    return 1


def faults(race, log, swapped, script, ran, still_open):
    """What is wrong with the part's end in RACE, with its output LOG:
    SWAPPED what the swap printed, SCRIPT the first bytes of the check's
    script that the part left unpacked, RAN whether the swapped source's
    check ran."""
    found = []
    if race != DEVICE and not swapped.startswith("swapped "):
        found.append("the race did not happen: nothing was swapped while the part ran")
    if ran:
        found.append("the swapped source's check ran")
    if script.startswith(SWAPPED_SCRIPT):
        found.append("it unpacked the swapped source")
    if still_open not in log:
        found.append("it closed the shell")
    refused = FAILED.search(log) or NOT_REGULAR.search(log)
    if race == DEVICE and not NOT_REGULAR.search(log):
        found.append("it did not refuse the device before reading it")
    elif not refused and MATCHES not in log:
        found.append("it neither refused the folder nor found every artefact matching")
    return found


def outcome(log):
    """The line of LOG that says how the part ended."""
    found = [match for match in (NOT_REGULAR.search(log), re.search(r"^\S+: FAILED$", log, re.M),
                                 re.search(re.escape(MATCHES), log)) if match]
    return min(found, key=lambda match: match.start()).group(0) if found else ""


def judge(race, how, log_path, home, swapped_path, still_open):
    with open(log_path, errors="replace") as stream:
        log = stream.read()
    swapped = ""
    if os.path.exists(swapped_path):
        with open(swapped_path, errors="replace") as stream:
            swapped = stream.read().strip()
    script = b""
    for name in os.listdir(home):
        path = os.path.join(home, name, "scripts", "verify-release")
        if name.startswith("program-") and os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as stream:
                script = stream.read(len(SWAPPED_SCRIPT))
    found = faults(race, log, swapped, script, os.path.exists(os.path.join(home, "ran")), still_open)
    if found:
        print(log)
        print(f"ci: doc/checking.md's check, {how}, in the race {race}: " + "; ".join(found), file=sys.stderr)
        return 1
    print(f"verify: the race {race}, {how}: {swapped or 'a character device listed in SHA256SUMS'}; the part: "
          f'"{outcome(log)}"')
    return 0


def main(argv):
    if argv[1:2] == ["make"] and len(argv) == 5:
        make(*argv[2:])
        return 0
    if argv[1:2] == ["swap"] and len(argv) == 6 and argv[3] in SWAPS:
        return swap(*argv[2:])
    if argv[1:2] == ["judge"] and len(argv) == 8:
        return judge(*argv[2:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
