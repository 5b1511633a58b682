"""Builds each release artefact's workflow again with reprotest, under every
variation it has: build path, time, time zone, locale, umask, number of
CPUs, file-system order (where there is a FUSE device), building user and
group, host and domain name, kernel version, address-space randomisation,
HOME and PATH (the reproducible stage, .ci/stages/reproducible/reproducible).

It builds from the release's source tarball in dist/ (.ci/shared/released
makes it where it is not there), unpacked with no .git into a scratch
folder, as distributions do, the second build as the user builder, and
compares each artefact with the one that this machine's own build of the
checkout left (the package and static stages), which serves as
reprotest's control build, or where there is none, with a control build
that reprotest makes. (The release's own artefacts come from its roots,
whose tools need not be this machine's.) One reprotest per workflow, all
at once; each one's log is SCRATCH/WORKFLOW.log. Prints the last line of
each log that passed, and the end of the build's output and of
reprotest's traceback of each that failed. Exits 1 where any artefact
differs."""
import os
import pwd
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
sys.path.insert(0, os.path.join(TOP, "scripts"))
from release_tool import host, project, sums, util  # noqa: E402

# The second build's user.
BUILDER = "builder"
VARIATIONS = f"+all,user_group.available+={BUILDER}:{BUILDER},domain_host.use_sudo=1"
FUSE = "/dev/fuse"
# reprotest calls "sudo -h localhost ...", which Debian 12's sudo takes only
# when listing privileges; this sudo drops the host and runs the real one.
SUDO = '#!/bin/sh\nif [ "$1" = -h ]; then shift 2; fi\nexec /usr/bin/sudo "$@"\n'
# How much of a failed run's log is shown: the end of the build's output,
# and of reprotest's traceback after it.
OUTPUT_LINES = 120
TRACEBACK_LINES = 4


def variations(fuse):
    """reprotest's variations, where FUSE says whether there is a FUSE device."""
    return VARIATIONS if fuse else VARIATIONS + ",-fileordering"


def builds(table, arch, release):
    """Each artefact's workflow, as (preset, artefact, environment): the
    package's, and each static target's, of the targets TABLE that the Debian
    RELEASE (a number, or None) builds on the architecture ARCH."""
    found = [(project.package_workflow(arch, arch), project.deb_name("*", arch))]
    for target in project.buildable(table, release):
        found.append((project.static_workflow(target, arch), project.tarball_name("*", target)))
        if target.deb and target.arch != arch:
            found.append((project.package_workflow(target.arch, arch), project.deb_name("*", target.arch)))
    return [(made.preset, f"{made.folder}/{name}", made.environment) for made, name in found]


def workflow(artefact):
    """The workflow that makes ARTEFACT: the name of its build folder."""
    return os.path.basename(os.path.dirname(artefact))


def command(preset, environment):
    return " ".join(part for part in (environment, f"cmake --workflow --preset {preset}") if part)


def control(checkout, artefact, version, scratch):
    """reprotest's options to take the artefact of the CHECKOUT's own build as
    the control build, laid out in SCRATCH, or none where there is none."""
    built = os.path.join(checkout, artefact.replace("*", version))
    if not os.path.isfile(built):
        return []
    folder = os.path.join(scratch, "control", workflow(artefact))
    into = os.path.join(folder, "source-root", os.path.dirname(artefact))
    os.makedirs(into, exist_ok=True)
    shutil.copy(built, into)
    return [f"--control-build={folder}"]


def failure_report(log):
    """What to show of the LOG of a failed reprotest: the end of the build's
    output, which stands before reprotest's own traceback, and the traceback's end."""
    lines = log.splitlines()
    start = next((number for number, line in enumerate(lines) if line.startswith("Traceback ")), len(lines))
    return lines[:start][-OUTPUT_LINES:] + lines[start:][-TRACEBACK_LINES:]


def last_line(log):
    lines = log.splitlines()
    return lines[-1] if lines else ""


def sudo(scratch):
    """Writes the sudo that reprotest is to call, and returns its folder."""
    folder = os.path.join(scratch, "bin")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "sudo")
    with open(path, "w", encoding="utf-8") as stream:
        stream.write(SUDO)
    os.chmod(path, 0o755)
    return folder


def release_version(dist):
    """The version of the release in DIST, as its SHA256SUMS names it."""
    try:
        return sums.read(os.path.join(dist, sums.NAME))[0]
    except util.Stop as stop:
        raise SystemExit(f"ci: {dist} holds no release that can be rebuilt: {stop}") from None


def made_builder():
    """Makes the second build's user, unless there is one."""
    try:
        pwd.getpwnam(BUILDER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--user-group", "--no-create-home", BUILDER], check=True)


def main():
    sys.stdout.reconfigure(line_buffering=True)  # in order with the output of what it runs
    if subprocess.run([os.path.join(TOP, ".ci", "shared", "released")]).returncode != 0:
        print("ci: no release of this commit could be made to build again", file=sys.stderr)
        return 1
    made_builder()
    with tempfile.TemporaryDirectory() as scratch:
        return reproduced(scratch)


def reproduced(scratch):
    """Runs every reprotest in SCRATCH; 1 where any artefact differs, else 0."""
    # disorderfs mounts the file-order variation as the second build's user,
    # which needs Debian's usual mode on the FUSE device (narrowed in some sandboxes).
    fuse = os.path.exists(FUSE)
    if fuse:
        os.chmod(FUSE, 0o666)
    else:
        print("reproducible: no FUSE device here, so the file-order variation is left out")
    environment = dict(os.environ, PATH=sudo(scratch) + os.pathsep + os.environ["PATH"])
    version = release_version(os.path.join(TOP, "dist"))
    name = f"program-{version}"
    subprocess.run(["tar", "-xzf", os.path.join(TOP, "dist", project.source_name(version)), "-C", scratch],
                   check=True)
    source = os.path.join(scratch, name)
    runs = []
    for preset, artefact, variables in builds(project.targets(source), host.arch(), host.release()):
        log = os.path.join(scratch, workflow(artefact) + ".log")
        with open(log, "w", encoding="utf-8") as stream:
            # libfaketime upsets the test discovery of a second workflow in the same run.
            runs.append((workflow(artefact), log, subprocess.Popen(
                ["reprotest", f"--variations={variations(fuse)}", *control(TOP, artefact, version, scratch),
                 command(preset, variables), artefact],
                cwd=source, env=environment, stdout=stream, stderr=subprocess.STDOUT)))
    failed = 0
    for name, log, process in runs:
        process.wait()
        with open(log, encoding="utf-8", errors="replace") as stream:
            text = stream.read()
        if process.returncode == 0:
            print(last_line(text))
        else:
            print("\n".join(failure_report(text)), flush=True)
            print(f"ci: the {name} workflow's artefact is not reproducible", file=sys.stderr)
            failed = 1
    return failed
