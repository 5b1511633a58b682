"""What the check asks apt of Debian's archive: which of a record's package
versions the mirrors of each Debian release lack, each release's asked in a
scratch configuration of apt's own (roots.scratch_apt), never this
machine's."""
import concurrent.futures
import os
import subprocess

from . import host, outcomes, roots, util
from .util import Refused


def have(work, environments, tool):
    """Whether the mirrors have every version that the build ENVIRONMENTS
    recorded, asked in WORK/apt; names each that they lack, as TOOL."""
    for environment in environments:
        util.say(tool, f"the recorded packages of Debian {environment.release}, from "
                 f"{roots.addresses(roots.mirrors(environment.release))}")
    # Every release's mirrors asked at once: most of it is waiting on them.
    with concurrent.futures.ThreadPoolExecutor() as pool:
        asked = [pool.submit(lacking, environment.release, environment.pins,
                             os.path.join(work, "apt", environment.release)) for environment in environments]
        while concurrent.futures.wait(asked, timeout=0.2)[1]:
            pass
        missing = [line for future in asked for line in future.result()]
    if missing:
        util.say(tool, outcomes.MIRRORS_LACK())
        print("\n".join(missing))
        util.say(tool, "to rebuild with them, set PROGRAM_MIRROR and PROGRAM_SECURITY_MIRROR to snapshots of the "
                 "Debian archive and of its security archive that hold them (Debian keeps such snapshots by date; the "
                 "record's Mirror-Dates give the day of each)")
    return not missing


def lacking(codename, pins, folder):
    """The lines that name each package of PINS whose version the mirrors of
    the Debian release CODENAME lack, asked of apt in a scratch
    configuration of its own in FOLDER."""
    architectures = [host.arch()] + sorted({name.split(":")[1] for name, _ in pins if ":" in name})
    apt = roots.scratch_apt(folder, roots.mirrors(codename), architectures)
    updated = subprocess.run(["apt-get", *apt, "--error-on=any", "update"], capture_output=True, text=True)
    said = updated.stdout + updated.stderr
    if updated.returncode != 0 or unread(said):
        raise Refused(outcomes.APT_UNREAD(codename=codename, said=said).rstrip())
    # Only the names that the mirrors have are asked after: apt-cache
    # madison takes a time that grows with the square of the names that
    # it does not find.
    named = subprocess.run(["apt-cache", *apt, "--all-names", "pkgnames"], capture_output=True, text=True)
    known = set(named.stdout.split())
    names = sorted({name for name, _ in pins if name.split(":")[0] in known})
    asked = subprocess.run(["apt-cache", *apt, "madison", *names], capture_output=True, text=True) if names else None
    return missing_versions(asked.stdout if asked else "", pins, codename)


def unread(said):
    """Whether apt-get update's output SAID tells of an index that it could not read."""
    return any(line.startswith(("E:", "W:", "Err:")) for line in said.splitlines())


def missing_versions(madison, pins, codename):
    """The lines for each of PINS that apt-cache madison's output MADISON does not offer."""
    offered = set()
    for line in madison.splitlines():
        fields = [field.strip() for field in line.split("|")]
        if len(fields) >= 2:
            offered.add((fields[0], fields[1]))
    return [f"  {name} {pinned} (Debian {codename})" for name, pinned in pins if (name, pinned) not in offered]
