"""The copyright file of the project's Debian packages, in the
machine-readable copyright format: the fields of cmake/copyright.in, which
the build configures too (cmake/copyright.cmake), filled from LICENSE."""
import os

from . import project

TEMPLATE = "cmake/copyright.in"
HOLDER = "Copyright (c) "
PERMISSION = "Permission is hereby granted"


def permission(lines, ends):
    """The permission text of LICENSE's LINES, each line indented by one space, each empty line " ."."""
    start = next((number for number, line in enumerate(lines) if line.startswith(PERMISSION)), len(lines))
    return "".join(f" {line or '.'}{end}" for line, end in zip(lines[start:], ends[start:]))


def text(license_text, top=project.TOP):
    """The copyright file of a package, from the text of the project's LICENSE."""
    lines = license_text.split("\n")
    ends = ["\n"] * (len(lines) - 1) + [""]
    if lines[-1] == "":
        lines, ends = lines[:-1], ends[:-1]
    holders = "\n".join(line[len(HOLDER):] for line in lines if line.startswith(HOLDER)).rstrip("\n")
    with open(os.path.join(top, TEMPLATE), encoding="utf-8") as stream:
        template = stream.read()
    return template.replace("@holders@", holders).replace("@permission@", permission(lines, ends))
