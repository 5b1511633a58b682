#!/usr/bin/python3
"""The project's addresses (cmake/addresses.txt) and the docs that name them.

  addresses.py get NAME   prints the address NAME
  addresses.py check      exits 1, naming each, where a doc does not name an
                          address that it is to name as cmake/addresses.txt has it
  addresses.py apply      writes into the docs each address that differs from
                          the one committed (git's HEAD): the committed value
                          is replaced by the new one wherever a doc names it
"""
import os
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = "cmake/addresses.txt"
# Which docs name each address.
NAMED_IN = {
    "repository": ["README.md"],
    "releases": ["README.md", "doc/checking.md", "doc/releasing.md"],
    "source": ["README.md", "SECURITY.md", "doc/releasing.md"],
    "maintainer": ["SECURITY.md"],
}
DOCS = sorted({path for paths in NAMED_IN.values() for path in paths})


class Malformed(Exception):
    """A table of addresses that cannot be read, with the reason."""


def parse(text):
    """The addresses of the table TEXT, by name."""
    addresses = {}
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        name, _, address = line.partition(" ")
        address = address.strip()
        if name not in NAMED_IN or not address or name in addresses:
            raise Malformed(f"{TABLE} line {number}: not an address of the project, once: {line}")
        addresses[name] = address
    missing = sorted(set(NAMED_IN) - set(addresses))
    if missing:
        raise Malformed(f"{TABLE} lacks {', '.join(missing)}")
    return addresses


def read(top=TOP):
    with open(os.path.join(top, TABLE), encoding="utf-8") as stream:
        return parse(stream.read())


def unnamed(top=TOP):
    """Each (doc, name, address) where the doc does not name the address."""
    addresses, lines = read(top), []
    for name, paths in NAMED_IN.items():
        for path in paths:
            with open(os.path.join(top, path), encoding="utf-8") as stream:
                if addresses[name] not in stream.read():
                    lines.append((path, name, addresses[name]))
    return lines


def apply(before, after, top=TOP):
    """Replaces, in every doc, each address of BEFORE by AFTER's; the docs changed."""
    changed = []
    for path in DOCS:
        with open(os.path.join(top, path), encoding="utf-8") as stream:
            text = stream.read()
        new = text
        for name, address in before.items():
            if after[name] != address:
                new = new.replace(address, after[name])
        if new != text:
            with open(os.path.join(top, path), "w", encoding="utf-8") as stream:
                stream.write(new)
            changed.append(path)
    return changed


def main(argv):
    try:
        if len(argv) == 3 and argv[1] == "get":
            address = read().get(argv[2])
            if address is None:
                print(f"addresses: no address {argv[2]} in {TABLE}", file=sys.stderr)
                return 2
            print(address)
            return 0
        if len(argv) == 2 and argv[1] == "check":
            lines = unnamed()
            for path, name, address in lines:
                print(f"addresses: {path} does not name the {name} address {address} of {TABLE}", file=sys.stderr)
            return 1 if lines else 0
        if len(argv) == 2 and argv[1] == "apply":
            committed = subprocess.run(["git", "-C", TOP, "show", f"HEAD:{TABLE}"], check=True,
                                       capture_output=True, text=True).stdout
            for path in apply(parse(committed), read()):
                print(f"addresses: {path} now names the addresses of {TABLE}")
            return 0
    except Malformed as malformed:
        print(f"addresses: {malformed}", file=sys.stderr)
        return 2
    print("usage: addresses.py get NAME | check | apply", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
