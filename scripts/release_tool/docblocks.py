"""The docs' fenced blocks, as a reader follows them: every fenced block
is either commands (sh) or what they print (text); the sh blocks under
each heading (with the level-four headings that carry on from it) make
one part, byte for byte; a block's line that sets a value that a reader
sets to their own (the version, a key, a folder) can be given another."""
import collections
import re

KINDS = ("sh", "text")
# A fenced block: the heading it is under, its kind, its text as pasted,
# and the numbers of its opening and closing fences' lines.
Block = collections.namedtuple("Block", "heading kind text first last")


class Malformed(Exception):
    """A doc that cannot be followed as written, with the place."""


def fences(path, text):
    """Every fenced block of the doc at PATH, whose text is TEXT, in order.
    A block indented under a list item is taken as it is pasted: without
    the indentation of its fence."""
    found, heading, block, kind, indent, first = [], None, None, None, "", 0
    for number, line in enumerate(text.splitlines(keepends=True), 1):
        if kind is not None:
            if line.rstrip("\n") == indent + "```":
                found.append(Block(heading, kind, "".join(block), first, number))
                kind = None
            else:
                if kind == "sh" and line.strip() and not line.startswith(indent):
                    raise Malformed(f"{path}:{number}: a line of a block outside its fence's indentation")
                block.append(line[len(indent):] if line.strip() and line.startswith(indent) else line.lstrip(" "))
            continue
        if line.startswith("#") and line.split(" ", 1)[0].strip("#") == "" and not line.startswith("####"):
            heading = line.rstrip("\n")
        elif line.lstrip(" ").startswith("```"):
            indent = line[:len(line) - len(line.lstrip(" "))]
            kind = line.strip()[3:]
            if kind not in KINDS:
                raise Malformed(f"{path}:{number}: a block neither of commands (sh) nor of output (text)")
            block, first = [], number
    if kind is not None:
        raise Malformed(f"{path}: a block that is never closed")
    return found


def parts(path, text):
    """The (heading, [block, ...]) parts of the doc at PATH, whose text is
    TEXT, in order: its sh blocks, by the heading they are under."""
    found = []
    for block in fences(path, text):
        if block.kind != "sh":
            continue
        if found and found[-1][0] == block.heading:
            found[-1][1].append(block.text)
        else:
            found.append((block.heading, [block.text]))
    return found


def read(path):
    with open(path, encoding="utf-8") as stream:
        return stream.read()


def blocks(path):
    """The (heading, [block, ...]) parts of the doc at PATH, in order."""
    return parts(path, read(path))


def prose(path, text):
    """The doc TEXT at PATH with each fenced block (its fences too) an empty line."""
    lines = text.splitlines(keepends=True)
    for block in reversed(fences(path, text)):
        lines[block.first - 1:block.last] = ["\n"]
    return "".join(lines)


# A value that the shell takes as one word unquoted.
WORD = re.compile(r"[^\s$`'\"&|;()<>\\]*")


def with_values(block, values):
    """BLOCK with each line that sets one of VALUES' names to a value written
    out (no expansion or further command; no quote, or one pair of double
    quotes around it) setting it to VALUES' instead, quoted where it was or
    where the value is more than one word."""
    lines = block.splitlines(keepends=True)
    for index, line in enumerate(lines):
        match = re.fullmatch(r"([A-Za-z_][A-Za-z0-9_]*)=(?:[^\s$`'\"&|;()]*|(\")[^$`\\\"]*\")\n", line)
        if match and match.group(1) in values:
            value = values[match.group(1)]
            quoted = f'"{value}"' if match.group(2) else written(value)
            lines[index] = f"{match.group(1)}={quoted}\n"
    return "".join(lines)


def settings_of(text, name):
    """The values of TEXT's lines that set NAME (NAME=value), as they are
    written, quotes and all: one for each line."""
    return re.findall(rf"^{re.escape(name)}=(.*)$", text, re.M)


def values_of(text, name):
    """The values of TEXT's lines that set NAME (NAME=value), as the shell
    reads a value written out: unquoted, one for each line."""
    return [re.sub(r'^"(.*)"$|^\'(.*)\'$', r"\1\2", value.strip()) for value in settings_of(text, name)]


def written(value):
    """VALUE as a line sets it: as it is where the shell takes it as one
    word, in double quotes otherwise."""
    return value if WORD.fullmatch(value) else f'"{value}"'


def with_setting(text, name, value):
    """TEXT with each line that sets NAME setting it to VALUE instead,
    written as one word (written)."""
    return re.sub(rf"^{re.escape(name)}=.*$", lambda _: f"{name}={written(value)}", text, flags=re.M)
