"""scripts/targets [rows [RELEASE]|releases|codenames|architectures [RELEASE]|packages [RELEASE]]:
the static targets of cmake/targets.txt, and what the Debian release that
builds each (the first that has musl for its processor) needs.
  rows: the targets table's rows, under a header that names its columns,
    their fields in its order (cmake/targets.txt says what each is), of the
    targets that RELEASE (a number) builds, or without it, of those that
    this machine's release has musl for;
  without an argument: one a line: Debian architecture, tarball triple, GNU
    triple, musl's multiarch folder, emulator processor, build folder, "deb"
    where a Debian package is made too ("-" where not), and the release that
    builds them, of the targets that this machine's release has musl for;
  releases: the numbers of the Debian releases that build any artefact;
  codenames: each Debian release that the project is built and tested on,
    its number and code name, one a line;
  architectures: the Debian architectures of the cross targets of rows;
  packages: what building the targets of rows needs."""
from . import host, project, util

USAGE = "usage: scripts/targets [rows [RELEASE]|releases|codenames|architectures [RELEASE]|packages [RELEASE]]"


def rows(table, release, here):
    if release is None:
        return project.buildable(table, here)
    return project.built_in(table, release)


def table_lines(chosen):
    """The rows CHOSEN as the table writes them, under a header of its fields' names."""
    fields = [list(project.Target._fields)]
    fields += [[str(value) for value in target[:-1]] + ["deb" if target.deb else "-"] for target in chosen]
    widths = [max(len(row[column]) for row in fields) for column in range(len(fields[0]))]
    return [" ".join(value.ljust(width) for value, width in zip(row, widths)).rstrip() for row in fields]


def main(_name, args):
    what = args[0] if args else "rows"
    if what not in ("rows", "releases", "codenames", "architectures", "packages") or len(args) > 2 \
            or (len(args) == 2 and (what in ("releases", "codenames") or not args[1].isdigit())):
        raise util.Stop(USAGE)
    if what == "codenames":
        for number, codename in sorted(project.DEBIAN.items()):
            print(number, codename)
        return util.OK
    table = project.targets()
    if what == "releases":
        print("\n".join(str(number) for number in project.releases(table)))
        return util.OK
    here = host.arch()
    chosen = rows(table, int(args[1]) if len(args) == 2 else None, host.release())
    if what == "rows" and args:
        print("\n".join(table_lines(chosen)))
    elif what == "rows":
        for target in chosen:
            print(target.arch, target.triple, target.gnu, target.musl, target.cpu,
                  project.build_folder(target, here), "deb" if target.deb else "-", target.release)
    elif what == "architectures":
        for arch in project.architectures(chosen, here):
            print(arch)
    else:
        print("\n".join(project.packages(chosen, here)))
    return util.OK
