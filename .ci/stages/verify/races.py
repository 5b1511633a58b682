#!/usr/bin/python3
"""Races against the check's part of doc/checking.md: a second process
that changes the release folder while the part reads it. run() follows the
signed release in the ordinary user's folder, where the stage left the part
in part/, the release in release/ and its source, checked, beside it,
pasted into bash and dash while the swap, as soon as a file of release/ is
first closed, renames files of its own in: SHA256SUMS and the source, once
SHA256SUMS is read (as sqv of the folder would); the source alone, once it
is read (as sha256sum of the folder would, before tar). And with a
character device listed in SHA256SUMS. Each must refuse the folder or judge
only the copy that it checked, and never run the swapped source's code;
steps that read the folder four times (sqv, sha256sum, tar, the check)
must run it in each race, which shows that the race happens.
"""
import hashlib
import os
import re
import shutil
import stat
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(HERE))), "scripts"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "shared"))
sys.path.insert(0, HERE)
import forged  # noqa: E402
import following  # noqa: E402
import sourced  # noqa: E402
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
    _, listed = sums.read(os.path.join(signed, sums.NAME))
    name = project.source_name(version)
    swapped = hashlib.sha256(source).hexdigest()
    forged.write_sums(os.path.join(out, "sums-and-source"),
                      [(swapped if listed_name == name else digest, listed_name) for digest, listed_name in listed])


def make(signed, out, ran):
    """In OUT, for each race of SWAPS, a folder of the files that it swaps
    in (a source whose check writes the file RAN when it runs, and, for
    sums-and-source, a SHA256SUMS that lists that source's sum), and
    OUT/device, a copy of the release folder SIGNED whose first listed
    artefact is a character device (/dev/zero's) instead."""
    version, listed = sums.read(os.path.join(signed, sums.NAME))
    write_swaps(signed, out, version, forged.source_that_runs(os.path.join(signed, project.source_name(version)), ran))
    device = os.path.join(out, DEVICE)
    shutil.copytree(signed, device)
    first = os.path.join(device, listed[0][1])
    os.remove(first)
    os.mknod(first, 0o644 | stat.S_IFCHR, os.makedev(1, 5))


class Swap:
    """Watches FOLDER (inotifywait) from its start, and as soon as the file
    that RACE names is first closed, renames each file of SOURCE over
    FOLDER's own, in a thread of its own; swapped then says what it swapped,
    and when."""

    def __init__(self, folder, race, source):
        version, _ = sums.read(os.path.join(folder, sums.NAME))
        self.folder, self.name, self.source, self.swapped = folder, trigger(race, version), source, ""
        self.watch = subprocess.Popen(["inotifywait", "-m", "-e", "close_nowrite", "--format", "%f", folder],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        for line in self.watch.stderr:
            if line.startswith("Watches established"):
                break
        else:
            raise SystemExit(f"ci: the swap of {race} did not start")
        self.thread = threading.Thread(target=self.swap)
        self.thread.start()

    def swap(self):
        for line in self.watch.stdout:
            if line.rstrip("\n") == self.name:
                swapped = sorted(os.listdir(self.source))
                for listed in swapped:
                    os.rename(os.path.join(self.source, listed), os.path.join(self.folder, listed))
                self.swapped = f"swapped {' '.join(swapped)} as soon as {self.name} was closed"
                break
        self.watch.kill()

    def ended(self):
        """What it swapped, once it is stopped, if it still runs."""
        self.watch.kill()
        self.thread.join()
        self.watch.wait()
        return self.swapped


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


def judge(race, followed, home, swapped):
    """Says how the part, FOLLOWED on HOME/release in RACE, ended, or stops
    the stage where it got past the race (faults()); SWAPPED is what the
    swap said."""
    log = followed.log
    script = b""
    for name in os.listdir(home):
        path = os.path.join(home, name, "scripts", "verify-release")
        if name.startswith("program-") and os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as stream:
                script = stream.read(len(SWAPPED_SCRIPT))
    found = faults(race, log, swapped, script, os.path.exists(os.path.join(home, "ran")), following.still_open())
    if found:
        print(log)
        raise SystemExit(f"ci: doc/checking.md's check, {followed.how}, in the race {race}: " + "; ".join(found))
    print(f"verify: the race {race}, {followed.how}: {swapped or 'a character device listed in SHA256SUMS'}; "
          f'the part: "{outcome(log)}"', flush=True)


# The steps that read the folder four times, as the part did before it
# copied the folder, run by sh: the swapped source's code runs.
NAIVE = """sqv --keyring /usr/share/keyrings/program-archive-keyring.pgp release/SHA256SUMS.sig release/SHA256SUMS &&
(cd release && sha256sum --check --ignore-missing SHA256SUMS) &&
tar -xzf release/{source} -C naive &&
naive/program-{version}/scripts/verify-release --no-build release
"""
# A part that hangs on what it reads is stopped after so many seconds, and fails the stage.
LIMIT = 900


class Races:
    """The races in the ordinary user's folder HOME, their files in HOME/races."""

    def __init__(self, home):
        self.home, self.races = home, os.path.join(home, "races")
        self.signed = os.path.join(self.races, "signed")
        os.mkdir(self.races)
        following.copy(os.path.join(home, "release"), self.signed)
        self.version, _ = sums.read(os.path.join(self.signed, sums.NAME))
        make(self.signed, self.races, os.path.join(home, "ran"))

    def ready(self, race):
        """release/ the signed release (RACE device: with the device), and,
        for a race that swaps, the swap started and watching it."""
        release = os.path.join(self.home, "release")
        for path in [release, os.path.join(self.home, "ran"), os.path.join(self.races, "from")] + [
                os.path.join(self.home, name) for name in os.listdir(self.home) if name.startswith(forged.COPY)]:
            following.remove(path)
        following.copy(os.path.join(self.races, race if race == DEVICE else "signed"), release)
        sourced.handed(release)
        if race == DEVICE:
            return None
        following.copy(os.path.join(self.races, race), os.path.join(self.races, "from"))
        return Swap(release, race, os.path.join(self.races, "from"))

    def naive(self):
        """The four reads, each race: the swapped source's check must run."""
        part = os.path.join(self.home, "naive", "part")
        os.makedirs(part)
        with open(os.path.join(part, "01.sh"), "w") as stream:
            stream.write(NAIVE.format(source=project.source_name(self.version), version=self.version))
        sourced.handed(os.path.join(self.home, "naive"))
        for race in SWAPS:
            swap = self.ready(race)
            done = subprocess.run(following.as_user(self.home, part, LIMIT), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
            swapped = swap.ended()
            if not os.path.exists(os.path.join(self.home, "ran")):
                print(done.stdout)
                raise SystemExit(f"ci: the race {race} did not make the four reads run the swapped source")
            print(f"verify: the race {race}, against steps that read the folder four times: {swapped}; "
                  "the swapped source's check ran", flush=True)

    def judged(self):
        """Each race, the part pasted into bash and dash."""
        for race in [*SWAPS, DEVICE]:
            for how in ("bash", "dash"):
                swap = self.ready(race)
                followed = following.followed(self.home, how, limit=LIMIT)
                judge(race, followed, self.home, swap.ended() if swap else "")


def run(home):
    """Every race against the part, the signed release left in HOME/release as it was."""
    races = Races(home)
    try:
        races.naive()
        races.judged()
        release = os.path.join(home, "release")
        following.remove(release)
        following.copy(races.signed, release)
    finally:
        for path in (races.races, os.path.join(home, "ran"), os.path.join(home, "naive")):
            following.remove(path)
