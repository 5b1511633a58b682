"""The build of every artefact of a release, each Debian release's share
in a root of its own that lives for one build (roots.py): its minimal base
and what its targets need, or, to rebuild a release, exactly the packages
that its record lists at their versions, which the root must then hold.
Nothing of this machine goes in but the source tree, the time stamp and CI
where set: so a build of the same tree with the same packages gives the
same bytes on any host."""
import concurrent.futures
import glob
import os
import shutil
import sys
import tempfile

from . import cache, host, project, record, roots, sums, trees, util

# dpkg-query's fields for what a root holds: one package a line.
INSTALLED = "${Package}\\t${Architecture}\\t${Version}\\n"


def stage_tree(tree, into):
    """A copy of the source TREE in INTO, but for the build/ and dist/ that builds write."""
    shutil.copytree(tree, into, symlinks=True, ignore=lambda folder, names: [
        name for name in names if folder == tree and name in ("build", "dist", ".git")])


def what_to_build(table, number, host):
    """build-here's arguments for the Debian release NUMBER, built on the
    architecture HOST: each target's workflows (PRESET:FOLDER:SETTING)."""
    wanted = []
    for target in project.built_in(table, number):
        flows = [project.static_workflow(target, host)]
        if target.deb:
            flows.append(project.package_workflow(target.arch, host))
        wanted += [f"{flow.preset}:{flow.folder}:{flow.environment}" for flow in flows]
    if number == project.releases(table)[0]:
        wanted.append("source")
    return wanted


def installed(text, host):
    """The packages that dpkg-query listed in TEXT, as the record lists them."""
    pins = []
    for line in text.splitlines():
        package, arch, pinned = line.split("\t")
        pins.append(record.pin_of(package, arch, pinned, host))
    return sorted(pins, key=lambda pin: f"{pin[0]}\t{pin[1]}")


def differences(asked, held):
    """The lines that name each package ASKED for that the root does not
    hold at that version, and each that it holds and was not asked for."""
    asked, held = set(asked), set(held)
    return ([f"  asked for, not held: {name} {pinned}" for name, pinned in sorted(asked - held)]
            + [f"  held, not asked for: {name} {pinned}" for name, pinned in sorted(held - asked)])


def build_settings(epoch):
    """What a build in a root is given of this machine: the time stamp, and CI where set."""
    settings = {"PROGRAM_ALL_CHECKS": "ON", "SOURCE_DATE_EPOCH": str(epoch)}
    if os.environ.get("CI"):
        settings["CI"] = os.environ["CI"]
    return settings


def environment_of(number, table, tree, version, epoch, pins, work, kept, log, tool):
    """Builds the share of the Debian release NUMBER in a root of its own,
    into WORK/out, and returns its build environment for the record, with
    the sources lines and the texts of the Release files that it read. KEPT
    holds the folders of the downloads and of the kept roots, and the texts
    of the mirrors' Release files by code name where a kept root may be
    taken."""
    codename = project.DEBIAN[number]
    host_arch = host.arch()
    targets = project.built_in(table, number)
    lines = roots.mirrors(codename)
    meta, built = os.path.join(work, "meta"), os.path.join(work, "out")
    os.makedirs(meta)
    os.makedirs(built)
    stage = os.path.join(work, f"program-{version}")
    stage_tree(tree, stage)
    downloads, folder, texts = os.path.join(kept[0], codename), kept[1], kept[2].get(codename)
    if pins is None:
        packages = project.packages(targets, host_arch)
        architectures = [host_arch] + project.architectures(targets, host_arch)
        start = roots.installing(packages, "minbase", downloads)
    else:
        packages = [f"{name}={pinned}" for name, pinned in pins]
        architectures = [host_arch] + sorted({name.split(":")[1] for name, _ in pins if ":" in name})
        start = roots.installing(packages, "custom", downloads)
    descriptor = None
    if pins is None and texts is not None:
        name = trees.key_of(codename, lines, packages, architectures, "minbase", texts, roots.maker())
        descriptor = trees.kept_or_made(folder, name, lambda path: roots.make(
            codename, lines, architectures, start, [], log, output=path), tool)
        if descriptor is None:
            raise unmade(codename, lines, log)
        start = trees.from_tarball(descriptor)
    settings = build_settings(epoch)
    # What the root holds is read out before anything is built in it.
    hooks = [roots.hook("mkdir", "-p", "$1/build/out", "$1/build/meta"),
             'cp "$1"/var/lib/apt/lists/*InRelease "$1/build/meta/"',
             roots.hook("chroot", "$1", "dpkg-query", "-W", "-f", INSTALLED) + ' >"$1/build/meta/installed"',
             roots.hook("chroot", "$1", "dpkg", "--print-architecture") + ' >"$1/build/meta/arch"',
             roots.hook("sync-out", "/build/meta", meta),
             roots.hook("copy-in", stage, "/build"),
             roots.in_root(settings, f"/build/program-{version}/scripts/build-here", "/build/out",
                           *what_to_build(table, number, host_arch)),
             roots.hook("sync-out", "/build/out", built)]
    util.say(tool, f"building in a fresh Debian {codename} root, from {roots.addresses(lines)}")
    try:
        made = roots.make(codename, lines, architectures, start, hooks, log, fds=() if descriptor is None else
                          (descriptor,))
    finally:
        if descriptor is not None:
            os.close(descriptor)
    if not os.path.exists(os.path.join(meta, "installed")):
        raise unmade(codename, lines, log)
    with open(os.path.join(meta, "arch")) as stream:
        arch = stream.read().strip()
    with open(os.path.join(meta, "installed")) as stream:
        held = installed(stream.read(), host_arch)
    if pins is not None and sorted(pins) != sorted(held):
        print("\n".join(differences(pins, held)), file=sys.stderr)
        raise util.Stop(f"the Debian {codename} root holds other packages than those asked for (above); "
                        "nothing built in it is taken", util.DIFFERS)
    if not made:
        raise util.Stop(f"the build in the Debian {codename} root failed; the end of its log ({log}):\n"
                        f"{roots.apt_words(log)}", util.FAILED)
    texts = []
    for path in sorted(glob.glob(os.path.join(meta, "*InRelease"))):
        with open(path, encoding="utf-8", errors="replace") as stream:
            texts.append(stream.read())
    files = sorted(os.listdir(built))
    if files != project.artefacts(table, version, number):
        raise util.Stop(f"the Debian {codename} root built other files than the project builds there: "
                        f"{' '.join(files)}", util.FAILED)
    return record.Environment(codename, arch, record.dates_of(texts), files, held), (lines, texts)


def unmade(codename, lines, log):
    """The stop of a build whose root of CODENAME could not be made from the sources LINES, saying why from LOG."""
    return util.Stop(f"no root of Debian {codename} could be made from: {'; '.join(lines)}; "
                     f"apt and mmdebstrap said:\n{roots.apt_words(log)}", util.FAILED)


def build(tree, out, commit, epoch, pins=None, log=None, tool="release", indexes=None, fetched=None):
    """Builds every artefact of the source TREE into the folder OUT, with the
    record of the build (of COMMIT, stamped EPOCH): each Debian release's
    share in a fresh root, of exactly the packages PINS gives it (by code
    name) where given, or else, where FETCHED gives the texts of the
    mirrors' Release files (by code name), in a root that starts from the
    one kept from them (trees.py). Returns the record's name; puts into the
    dict INDEXES, where given, each release's sources lines and the Release
    files that its root read, by code name."""
    table = project.targets(tree)
    version = project.version(tree)
    kept = (cache.where(cache.DOWNLOADS), cache.where(cache.TREES), fetched or {})
    problem = roots.unshare_works()
    if problem:
        raise util.Stop(problem)
    for codename in (project.DEBIAN[number] for number in project.releases(table)):
        if pins is not None and codename not in pins:
            raise util.Stop(f"the record names no build environment of Debian {codename}")
    with tempfile.TemporaryDirectory(prefix="program-build.") as scratch:
        log = log or os.path.join(scratch, "build.log")

        # Each Debian release's share in a root of its own, all at once: one
        # root's downloads and unpacking overlap another's builds. Each keeps
        # its downloads apart, so that no two runs write the same file.
        def share(number):
            codename = project.DEBIAN[number]
            return environment_of(number, table, tree, version, epoch, None if pins is None else pins[codename],
                                  os.path.join(scratch, codename), kept, log, tool)
        with concurrent.futures.ThreadPoolExecutor() as pool:
            running = [pool.submit(share, number) for number in project.releases(table)]
            # Waited for a moment at a time, so that a signal stops the
            # build at once, whichever thread the kernel gives it to.
            while concurrent.futures.wait(running, timeout=0.2)[1]:
                pass
            shares = [future.result() for future in running]
        environments = [environment for environment, _ in shares]
        if indexes is not None:
            indexes.update((environment.release, read) for environment, read in shares)
        for environment in environments:
            for name in environment.files:
                shutil.copy(os.path.join(scratch, environment.release, "out", name), os.path.join(out, name))
    names = sorted(name for environment in environments for name in environment.files)
    checksums = [(sums.sha256_of(os.path.join(out, name)), os.path.getsize(os.path.join(out, name)), name)
                 for name in names]
    name = record.name_of(version)
    util.write_whole(os.path.join(out, name), record.write(version, commit, epoch, checksums, environments))
    return name
