#!/usr/bin/python3
"""Writes the parts of the docs into a folder, for continuous integration to
follow as a person does: every sh block exactly as written, one file a block.

  doc_parts.py [--value NAME=VALUE]... OUT FILE...

The sh blocks under one heading (and under the level-four headings that
carry on from it) make one part, OUT/NN (NN its number, in the order of the
FILEs): OUT/NN/heading holds the heading's line and the file it is in, and
OUT/NN/MM.sh block MM of the part, byte for byte, for `sh` to run. Every
fenced block is either commands (sh) or what they print (text); any other
block fails, as does a heading that two parts share, or a block that is
never closed. With --value, each block's line that sets NAME to a value
written out (the version, a key, a folder, which a reader sets to their
own), is written NAME=VALUE (NAME="VALUE" where it was quoted).
"""
import os
import re
import sys


class Malformed(Exception):
    """A doc that continuous integration cannot follow, with the place."""


def parts(path, text):
    """The (heading, [block, ...]) parts of the doc at PATH, whose text is TEXT,
    in order. A block indented under a list item is taken as it is pasted:
    without the indentation of its fence."""
    found, heading, block, kind, indent = [], None, None, None, ""
    for number, line in enumerate(text.splitlines(keepends=True), 1):
        if kind is not None:
            if line.rstrip("\n") == indent + "```":
                if kind == "sh":
                    if found and found[-1][0] == heading:
                        found[-1][1].append("".join(block))
                    else:
                        found.append((heading, ["".join(block)]))
                kind = None
            elif kind == "sh":
                if line.strip() and not line.startswith(indent):
                    raise Malformed(f"{path}:{number}: a line of a block outside its fence's indentation")
                block.append(line[len(indent):] if line.strip() else line.lstrip(" "))
            continue
        if line.startswith("#") and line.split(" ", 1)[0].strip("#") == "" and not line.startswith("####"):
            heading = line.rstrip("\n")
        elif line.lstrip(" ").startswith("```"):
            indent = line[:len(line) - len(line.lstrip(" "))]
            kind = line.strip()[3:]
            if kind not in ("sh", "text"):
                raise Malformed(f"{path}:{number}: a block neither of commands (sh) nor of output (text)")
            block = []
    if kind is not None:
        raise Malformed(f"{path}: a block that is never closed")
    return found


def with_values(block, values):
    """BLOCK with each line that sets one of VALUES' names to a value written
    out (no expansion or further command; no quote, or one pair of double
    quotes around it) setting it to VALUES' instead, quoted where it was."""
    lines = block.splitlines(keepends=True)
    for index, line in enumerate(lines):
        match = re.fullmatch(r"([A-Za-z_][A-Za-z0-9_]*)=(?:[^\s$`'\"&|;()]*|(\")[^$`\\\"]*\")\n", line)
        if match and match.group(1) in values:
            quote = match.group(2) or ""
            lines[index] = f"{match.group(1)}={quote}{values[match.group(1)]}{quote}\n"
    return "".join(lines)


def write(out, files, values=None):
    seen, count = set(), 0
    for path in files:
        with open(path, encoding="utf-8") as stream:
            text = stream.read()
        for heading, blocks in parts(path, text):
            if heading in seen:
                raise Malformed(f"{path}: a second part under the heading {heading}")
            seen.add(heading)
            count += 1
            folder = os.path.join(out, f"{count:02d}")
            os.makedirs(folder)
            with open(os.path.join(folder, "heading"), "w", encoding="utf-8") as stream:
                stream.write(f"{heading}\n{path}\n")
            for index, block in enumerate(blocks, 1):
                with open(os.path.join(folder, f"{index:02d}.sh"), "w", encoding="utf-8") as stream:
                    stream.write(with_values(block, values or {}))


def main(argv):
    args, values = argv[1:], {}
    while len(args) > 1 and args[0] == "--value" and "=" in args[1]:
        name, _, value = args[1].partition("=")
        values[name] = value
        args = args[2:]
    if len(args) < 2 or args[0].startswith("-"):
        print("usage: doc_parts.py [--value NAME=VALUE]... OUT FILE...", file=sys.stderr)
        return 2
    try:
        write(args[0], args[1:], values)
    except Malformed as malformed:
        print(f"doc_parts: {malformed}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
