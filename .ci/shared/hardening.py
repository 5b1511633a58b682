#!/usr/bin/python3
"""Measures the hardening of an artefact against the hardening table of
doc/hardening.md, and lists the artefacts that the table names.

  hardening.py ARTEFACT EXE BUILD
  hardening.py artefacts VERSION

The first form measures, on the executable EXE as shipped in the artefact
named ARTEFACT and on the objects of the program in the build folder BUILD,
each property in the row of the table that names the artefact, and fails
(status 1) where a measure is not what the table says. It also checks that
every object is compiled with what doc/hardening.md says. The second prints
the file name of every artefact that the table has a row for, for VERSION,
one a line, in the table's order.

The table is the first one of doc/hardening.md: a header row naming the
properties, then one row per artefact, its first cell the artefact's file
name in backquotes with <version> in it, each other cell the claim for the
property above it.
"""
import json
import os
import re
import shlex
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
from release_tool import host, project  # noqa: E402

DOC = "doc/hardening.md"
# The property note that marks code for control-flow protection, on x86 and
# on aarch64, as readelf --notes prints it.
MARKS = re.compile(r"feature: (IBT, SHSTK|BTI, PAC)")
# The instructions that a function may open with to be a landing pad.
LANDING_PADS = {"endbr64", "endbr32", "bti", "paciasp"}
# What every object of the program is compiled with, whatever the target.
FLAGS = ["-fstack-protector-strong", "-fstack-clash-protection", "-D_FORTIFY_SOURCE=2"]


class Failure(Exception):
    """A check that cannot go on, with what to tell."""


def cells(line):
    """The trimmed cells of a markdown table's row."""
    return [cell.strip() for cell in line.strip().split("|")[1:-1]]


def table(text):
    """The properties that the first table of TEXT names, and its rows, each a
    list of cells, without the row that divides the header from them."""
    lines = []
    for line in text.splitlines():
        if line.startswith("|"):
            lines.append(line)
        elif lines:
            break
    if not lines:
        raise Failure(f"ci: {DOC} has no hardening table")
    rows = [cells(line) for line in lines[1:]]
    rows = [row for row in rows if not all(re.fullmatch(r":?-+:?", cell) for cell in row)]
    return cells(lines[0])[1:], rows


def claims(text, artefact, version):
    """The (property, claim) pairs of the table's row for ARTEFACT, whose name
    has VERSION in it."""
    properties, rows = table(text)
    name = "`" + artefact.replace(version, "<version>", 1) + "`"
    for row in rows:
        if row[0] == name:
            if len(row) - 1 != len(properties):
                raise Failure(f"ci: the hardening table's row for {artefact} has {len(row) - 1} claims"
                              f" for {len(properties)} properties")
            return list(zip(properties, row[1:]))
    raise Failure(f"ci: the hardening table has no row for {artefact}")


def artefacts(text, version):
    """The file names, for VERSION, of the artefacts that the table has a row for."""
    names = []
    for row in table(text)[1]:
        named = re.fullmatch(r"`([^`]*<version>[^`]*)`", row[0])
        if named:
            names.append(named.group(1).replace("<version>", version))
    return names


def claim(cell, release):
    """The yes or no that CELL claims for a build on the Debian release RELEASE
    (a number, or None for one without a number, taken as the latest): its
    first word, or that of a later part "yes ... from Debian N" (parts are
    split by ";") where RELEASE is N or later."""
    parts = cell.split(";")
    said = parts[0].split(" ", 1)[0]
    for part in parts[1:]:
        later = re.match(r" *(yes|no) .*from Debian ([0-9]+)", part)
        if later and (99 if release is None else release) >= int(later.group(2)):
            said = later.group(1)
    return said


def release(os_release):
    """The Debian release's number that the text of an os-release file gives, or None."""
    return host.release_of(host.fields_of(os_release))


def cache_entry(cache, name):
    """The value of the entry NAME of the text of a CMakeCache.txt, or None."""
    found = re.search(rf"^{re.escape(name)}:[A-Z]+=(.*)$", cache, re.MULTILINE)
    return found.group(1) if found else None


def compiled(commands, build):
    """The (object, command) pairs of the program's objects in the text of
    BUILD's compile_commands.json, each object's path under BUILD."""
    found = []
    for entry in json.loads(commands):
        command = entry.get("command", "")
        words = shlex.split(command)
        outputs = [words[i + 1] for i, word in enumerate(words[:-1]) if word == "-o"]
        if outputs and re.fullmatch(r"CMakeFiles/program\.dir/\S+\.o", outputs[-1]):
            found.append((os.path.join(build, outputs[-1]), command))
    return found


def missing_flags(command, flags):
    """The FLAGS that the compile COMMAND is without."""
    words = shlex.split(command)
    return [flag for flag in flags if flag not in words]


def control_flow_flag(table, artefact):
    """The control-flow protection flag of the target of the targets TABLE
    that makes ARTEFACT ("-" for none), or None where none makes it."""
    target = project.made_by(table, artefact)
    return target.control_flow if target else None


def targets(root):
    """The targets table of the tree at ROOT."""
    try:
        return project.targets(root)
    except OSError as unread:
        raise Failure(f"ci: cannot read {project.TABLE}: {unread.strerror}") from unread
    except project.Malformed as malformed:
        raise Failure(f"ci: {malformed}") from malformed


# Each decision below maps a tool's output to whether the executable or its
# objects have a property.

def position_independent(file_header, dynamic):
    """An executable of ELF type DYN flagged PIE (readelf --file-header, --dynamic)."""
    return ("DYN (Position-Independent" in file_header
            and re.search(r"\(FLAGS_1\).*\bPIE\b", dynamic) is not None)


def non_executable_stack(headers):
    """A GNU_STACK program header without the execute flag (readelf --program-headers)."""
    return re.search(r"^ *GNU_STACK .* RW +0x", headers, re.MULTILINE) is not None


def relro(headers):
    """A GNU_RELRO program header (readelf --program-headers)."""
    return re.search(r"^ *GNU_RELRO ", headers, re.MULTILINE) is not None


def immediate_binding(dynamic):
    """The BIND_NOW flag, or NOW in the extended flags (readelf --dynamic)."""
    return re.search(r"\(FLAGS\).*\bBIND_NOW\b|\(FLAGS_1\).* NOW\b", dynamic) is not None


def marked(notes):
    """The property note of control-flow marks (readelf --notes)."""
    return MARKS.search(notes) is not None


def landing_pads(disassembly):
    """Every function of the disassembly (objdump --disassemble
    --no-show-raw-insn) opens with a landing pad, but 32-bit x86's
    program-counter thunks, which only direct calls reach, and there is one."""
    lines = disassembly.splitlines()
    openings = set()
    for number, line in enumerate(lines):
        if re.fullmatch(r"[0-9a-f]+ <.*>:", line) and "<__x86.get_pc_thunk." not in line:
            following = lines[number + 1].split() if number + 1 < len(lines) else []
            openings.add(following[1] if len(following) > 1 else "")
    return bool(openings) and openings <= LANDING_PADS


def stack_protector_calls(symbols):
    """A call to __stack_chk_fail (readelf --syms)."""
    return re.search(r" UND __stack_chk_fail$", symbols, re.MULTILINE) is not None


def fortified_calls(symbols):
    """A call to one of the checked __*_chk functions (readelf --syms)."""
    return re.search(r" UND __[a-z_0-9]+_chk$", symbols, re.MULTILINE) is not None


def tool(*args):
    """What the command ARGS prints; it must succeed."""
    try:
        return subprocess.run(args, stdout=subprocess.PIPE, check=True, text=True, errors="replace").stdout
    except (OSError, subprocess.CalledProcessError) as failed:
        raise Failure(f"ci: {shlex.join(args)} failed: {failed}") from failed


def measures(exe, objects, objdump, run=tool):
    """For each property that the table may name, how to measure it on EXE and
    OBJECTS, with the objdump OBJDUMP, running tools through RUN."""
    def readelf(what, path):
        return run("readelf", what, "--wide", path)

    def own_code_marked():
        return all(marked(readelf("--notes", path))
                   and landing_pads(run(objdump, "--disassemble", "--no-show-raw-insn", path))
                   for path in objects)

    return {
        "position-independent":
            lambda: position_independent(readelf("--file-header", exe), readelf("--dynamic", exe)),
        "non-executable stack": lambda: non_executable_stack(readelf("--program-headers", exe)),
        "RELRO": lambda: relro(readelf("--program-headers", exe)),
        "immediate binding": lambda: immediate_binding(readelf("--dynamic", exe)),
        "control-flow marks in its own code": own_code_marked,
        "control-flow marks in the executable": lambda: marked(readelf("--notes", exe)),
        "stack-protector checks": lambda: any(stack_protector_calls(readelf("--syms", path)) for path in objects),
        "fortified calls": lambda: any(fortified_calls(readelf("--syms", path)) for path in objects),
    }


def read(path):
    try:
        with open(path, encoding="utf-8") as stream:
            return stream.read()
    except OSError as unread:
        raise Failure(f"ci: cannot read {path}: {unread.strerror}") from unread


def check(artefact, exe, build, run=tool, root=ROOT, os_release=None):
    """The failures of ARTEFACT against the table, as messages (none where it
    is as the table says), on this machine's Debian release or the one that
    the os-release file OS_RELEASE names."""
    cache = read(os.path.join(build, "CMakeCache.txt"))
    version = cache_entry(cache, "CMAKE_PROJECT_VERSION")
    objdump = cache_entry(cache, "CMAKE_OBJDUMP") or "objdump"
    if not version:
        raise Failure(f"ci: {build} configured no version")
    row = claims(read(os.path.join(root, DOC)), artefact, version)
    objects = compiled(read(os.path.join(build, "compile_commands.json")), build)
    if not objects:
        raise Failure(f"ci: no objects of the program in {build}")
    flag = control_flow_flag(targets(root), artefact)
    if flag is None:
        raise Failure(f"ci: no target of {project.TABLE} makes {artefact}")

    ways = measures(exe, [path for path, _ in objects], objdump, run)
    if os_release is None:
        number = host.release()
    else:
        number = release(read(os_release)) if os.path.exists(os_release) else None
    for name, _ in row:
        if name not in ways:
            raise Failure(f'ci: no way to measure "{name}"')
    failures = []
    for name, cell in row:
        got = "yes" if ways[name]() else "no"
        if got != claim(cell, number):
            failures.append(f"ci: {artefact}: {name}: {DOC} says {cell}, measured {got}")
    flags = FLAGS + ([] if flag == "-" else [flag])
    for _, command in objects:
        for missing in missing_flags(command, flags):
            failures.append(f"ci: {artefact}: an object is compiled without {missing}: {command}")
    return failures


def main(argv):
    try:
        if len(argv) == 3 and argv[1] == "artefacts":
            for name in artefacts(read(os.path.join(ROOT, DOC)), argv[2]):
                print(name)
            return 0
        if len(argv) != 4:
            print("usage: hardening.py ARTEFACT EXE BUILD\n"
                  "       hardening.py artefacts VERSION", file=sys.stderr)
            return 2
        failures = check(*argv[1:])
    except Failure as failure:
        print(failure, file=sys.stderr)
        return 1
    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        return 1
    print(f"hardening: {argv[1]} is as {DOC} says")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
