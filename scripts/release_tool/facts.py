"""scripts/release-tool facts NAME [ARG]: prints one fact that the release
tool owns, for shell callers, one a line:
  release-version DIR: the version of the release in DIR, as its SHA256SUMS names its record;
  release-files DIR: the files that DIR's SHA256SUMS names, in its order;
  releases: the code names of the Debian releases that the project is built and tested on, the first first;
  host-arch: this machine's Debian architecture;
  host-release [ROOT]: this machine's Debian release number (or ROOT's, a root's folder), or nothing;
  host-codename [ROOT]: this machine's Debian code name (or ROOT's);
  packaged-architectures [RELEASE]: the architectures of the targets with a Debian package, of
    those that RELEASE (a number; this machine's by default) has musl for;
  static-targets [RELEASE]: each such target's static build: its architecture, tarball triple,
    workflow preset, build folder and emulator processor ("-" for a native build);
  package-build ARCH: the Debian package's build for ARCH: its workflow preset, build folder,
    GNU triple and emulator processor ("-" and "-" for a native build);
  build-folder ARCH: the build folder of ARCH's static executable;
  copyright: the Debian packages' copyright file, from the tree's LICENSE;
  roots-folder PART: the folder of PART of the roots' folder (base: CI's base roots; cache, builds,
    trees: what releases keep; scratch, apart: where roots are unpacked)."""
import os

from . import cache, copyright, host, project, sums, util


def release_version(folder):
    return [sums.read(os.path.join(folder, sums.NAME))[0]]


def release_files(folder):
    return list(sums.by_name(os.path.join(folder, sums.NAME)))


def os_release_of(root):
    with open(os.path.join(root, "etc", "os-release"), encoding="utf-8") as stream:
        return host.fields_of(stream.read())


def host_release(root=None):
    number = host.release() if root is None else host.release_of(os_release_of(root))
    return [] if number is None else [str(number)]


def host_codename(root=None):
    return [host.codename() if root is None else host.codename_of(os_release_of(root))]


def chosen(release=None):
    """The targets that RELEASE (a number given as text, or this machine's release) has musl for."""
    if release is not None and not release.isdigit():
        raise util.Stop(f"a Debian release is a number, not {release}: see scripts/release-tool facts")
    return project.buildable(project.targets(), int(release) if release else host.release())


def packaged_architectures(release=None):
    return [target.arch for target in chosen(release) if target.deb]


def static_targets(release=None):
    lines = []
    for target in chosen(release):
        preset, folder, _ = project.static_workflow(target, host.arch())
        lines.append(f"{target.arch} {target.triple} {preset} {folder} "
                     f"{'-' if target.arch == host.arch() else target.cpu}")
    return lines


def target_of(arch):
    found = project.target_of(project.targets(), arch, host.release())
    if found is None:
        raise util.Stop(f"{arch} is no target of this Debian release: see cmake/targets.txt")
    return found


def package_build(arch):
    preset, folder, _ = project.package_workflow(arch, host.arch())
    if arch == host.arch():
        return [f"{preset} {folder} - -"]
    target = target_of(arch)
    return [f"{preset} {folder} {target.gnu} {target.cpu}"]


def build_folder(arch):
    return [project.build_folder(target_of(arch), host.arch())]


def copyright_file():
    with open(os.path.join(project.TOP, "LICENSE"), encoding="utf-8", newline="") as stream:
        return [copyright.text(stream.read()).removesuffix("\n")]


# Each fact, by name: its function and how many arguments it takes (the least and the most).
FACTS = {
    "release-version": (release_version, 1, 1),
    "release-files": (release_files, 1, 1),
    "releases": (project.codenames, 0, 0),
    "host-arch": (lambda: [host.arch()], 0, 0),
    "host-release": (host_release, 0, 1),
    "host-codename": (host_codename, 0, 1),
    "packaged-architectures": (packaged_architectures, 0, 1),
    "static-targets": (static_targets, 0, 1),
    "package-build": (package_build, 1, 1),
    "build-folder": (build_folder, 1, 1),
    "copyright": (copyright_file, 0, 0),
    "roots-folder": (lambda part: [cache.where(part)], 1, 1),
}
USAGE = "usage: scripts/release-tool facts NAME [ARG], NAME one of: " + " ".join(FACTS)


def lines_of(args):
    if not args or args[0] not in FACTS or not FACTS[args[0]][1] <= len(args) - 1 <= FACTS[args[0]][2]:
        raise util.Stop(USAGE)
    return FACTS[args[0]][0](*args[1:])


def main(_name, args):
    for line in lines_of(args):
        print(line)
    return util.OK
