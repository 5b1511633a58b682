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
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "scripts"))
from release_tool import docblocks  # noqa: E402

# The docs' reader, for the tests and callers that name it here.
Malformed, parts, with_values = docblocks.Malformed, docblocks.parts, docblocks.with_values


def write(out, files, values=None):
    seen, count = set(), 0
    for path in files:
        for heading, blocks in docblocks.blocks(path):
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
