"""The docs' shell blocks, as a reader follows them: the fenced blocks of
commands (sh) under each heading (with the level-four headings that carry
on from it), byte for byte, and the lines of a block that set a value that
a reader sets to their own (the version, a key, a folder). Every fenced
block is either commands (sh) or what they print (text)."""
import re


class Malformed(Exception):
    """A doc that cannot be followed as written, with the place."""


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


def blocks(path):
    """The (heading, [block, ...]) parts of the doc at PATH, in order."""
    with open(path, encoding="utf-8") as stream:
        return parts(path, stream.read())
