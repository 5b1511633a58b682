#!/usr/bin/python3
"""The project's addresses (cmake/addresses.txt), its published fingerprints
(the README's fingerprints= line, of the keys in keys/) and the docs that
name them.

  addresses.py get NAME   prints the address NAME
  addresses.py set NAME=ADDRESS...
                          writes each ADDRESS into its row of cmake/addresses.txt
  addresses.py check      exits 1, naming each, where a doc does not name an
                          address that it is to name as cmake/addresses.txt has it,
                          the README's fingerprints= line is not that of keys/,
                          or a doc's sentence does not say what is set and published
  addresses.py apply      writes into the docs each address that differs from
                          the one committed (git's HEAD): the committed value
                          is replaced by the new one wherever a doc names it;
                          then the fingerprints of the keys in keys/ (every
                          key's and subkey's) into the README's fingerprints=
                          line, and the sentences that say so
"""
import os
import re
import subprocess
import sys

from release_tool import docblocks, signing

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = "cmake/addresses.txt"
README = "README.md"
KEYS = "keys"
# Which docs name each address.
NAMED_IN = {
    "repository": ["README.md"],
    "releases": ["README.md", "doc/checking.md", "doc/releasing.md"],
    "source": ["README.md", "SECURITY.md", "doc/releasing.md"],
    "maintainer": ["SECURITY.md"],
}
# The name that the README's line of the published fingerprints sets, and its value while none is.
FINGERPRINTS = "fingerprints"
NONE_PUBLISHED = "none-published-yet"
# The docs' sentences that change with what they say, each in its two forms: the doc, what it is about
# ("addresses": whether every address is the project's own, none under .invalid; "fingerprints": whether the
# README's fingerprints= line names keys), the sentence until then, and the one that takes its place.
SENTENCES = [
    ("README.md", "addresses",
     "Those addresses\nare placeholders under `.invalid` (`cmake/addresses.txt`): until the\n"
     "maintainer sets them, none of the steps below can work.",
     "They are kept in\n`cmake/addresses.txt`, where the packages take theirs from."),
    ("README.md", "fingerprints",
     "No signing key's fingerprint is published yet\n(`fingerprints=none-published-yet`): until one is, "
     "the apt steps stop\nbefore they put anything in place.",
     "The fingerprints of the project's signing keys are published in\nthe `fingerprints=` line below."),
    ("keys/README.md", "fingerprints",
     "None is published\nyet.",
     "The README's\n`fingerprints=` line names each of them."),
]
DOCS = sorted({path for paths in NAMED_IN.values() for path in paths})


class Malformed(Exception):
    """A table of addresses that cannot be read, or an address that cannot be set, with the reason."""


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


def placeholder(address):
    return re.search(r"\.invalid\b", address) is not None


def with_rows(text, given):
    """The table TEXT with the rows of the addresses GIVEN (by name) set to them."""
    for name, address in given.items():
        if name not in NAMED_IN or not address.strip() or "\n" in address:
            raise Malformed(f"{name}={address} is not an address of the project: name one of {', '.join(NAMED_IN)}")
        if placeholder(address):
            raise Malformed(f"the {name} address {address} is a placeholder under .invalid: give the project's own")
        text = re.sub(rf"^{name} .*$", lambda _: f"{name:<12}{address.strip()}", text, flags=re.M)
    parse(text)
    return text


def read_text(top, path):
    with open(os.path.join(top, path), encoding="utf-8") as stream:
        return stream.read()


def write_text(top, path, text):
    with open(os.path.join(top, path), "w", encoding="utf-8") as stream:
        stream.write(text)


def read(top=TOP):
    return parse(read_text(top, TABLE))


def unnamed(top=TOP):
    """Each (doc, name, address) where the doc does not name the address."""
    addresses, lines = read(top), []
    for name, paths in NAMED_IN.items():
        for path in paths:
            if addresses[name] not in read_text(top, path):
                lines.append((path, name, addresses[name]))
    return lines


def published(top):
    """The value of the fingerprints line of the keys in keys/, every key's
    and subkey's, as gpg shows them, sorted; or the value while none is."""
    folder = os.path.join(top, KEYS)
    names = sorted(name for name in os.listdir(folder) if name.endswith(".asc")) if os.path.isdir(folder) else []
    found = sorted(fingerprint for name in names
                   for fingerprint in signing.fingerprints(signing.listing(os.path.join(folder, name), quiet=True)))
    return " ".join(found) or NONE_PUBLISHED


def states(top):
    """Whether each thing that the sentences are about is set, by name."""
    values = docblocks.values_of(read_text(top, README), FINGERPRINTS)
    return {"addresses": not any(placeholder(address) for address in read(top).values()),
            "fingerprints": values[:1] not in ([], [NONE_PUBLISHED])}


def folded(sentence):
    """A pattern of SENTENCE that takes any white space where it has some."""
    return re.compile(r"\s+".join(re.escape(word) for word in sentence.split()))


def with_sentences(path, text, state):
    """TEXT of the doc PATH with each of its sentences in the form of STATE."""
    for doc, about, until, after in SENTENCES:
        if doc == path:
            old, new = (until, after) if state[about] else (after, until)
            text = folded(old).sub(lambda _, new=new: new, text)
    return text


def sentence_problems(top):
    """Each doc's sentence that is not in the form of what is set and published."""
    state, problems = states(top), []
    for doc, about, until, after in SENTENCES:
        wanted = after if state[about] else until
        if not folded(wanted).search(read_text(top, doc)):
            problems.append(f"{doc} does not say \"{' '.join(wanted.split())}\"")
    return problems


def fingerprints_problems(top):
    line, wanted = docblocks.settings_of(read_text(top, README), FINGERPRINTS), docblocks.written(published(top))
    if line != [wanted]:
        return [f"{README}'s fingerprints= line is {' '.join(line) or 'missing'}, not that of {KEYS}/: {wanted}"]
    return []


def apply(before, after, top=TOP):
    """Replaces, in every doc, each address of BEFORE by AFTER's, writes the
    fingerprints of keys/ into the README and puts each sentence in the form
    of what is set and published; the docs changed."""
    changed, value = [], published(top)
    for path in DOCS:
        text = read_text(top, path)
        new = text
        for name, address in before.items():
            if after[name] != address:
                new = new.replace(address, after[name])
        if path == README:
            new = docblocks.with_setting(new, FINGERPRINTS, value)
        if new != text:
            write_text(top, path, new)
            changed.append(path)
    state = states(top)
    for path in sorted({doc for doc, *_ in SENTENCES}):
        text = read_text(top, path)
        new = with_sentences(path, text, state)
        if new != text:
            write_text(top, path, new)
            changed.append(path)
    return sorted(set(changed))


def problems(top=TOP):
    """What the check names: each address that a doc does not name, then the
    fingerprints line and the sentences."""
    return ([f"{path} does not name the {name} address {address} of {TABLE}" for path, name, address in unnamed(top)]
            + fingerprints_problems(top) + sentence_problems(top))


def committed():
    return subprocess.run(["git", "-C", TOP, "show", f"HEAD:{TABLE}"], check=True, capture_output=True,
                          text=True).stdout


def main(argv):
    try:
        if len(argv) == 3 and argv[1] == "get":
            address = read().get(argv[2])
            if address is None:
                print(f"addresses: no address {argv[2]} in {TABLE}", file=sys.stderr)
                return 2
            print(address)
            return 0
        if len(argv) > 2 and argv[1] == "set" and all("=" in arg for arg in argv[2:]):
            write_text(TOP, TABLE, with_rows(read_text(TOP, TABLE), dict(arg.split("=", 1) for arg in argv[2:])))
            return 0
        if len(argv) == 2 and argv[1] == "check":
            found = problems()
            for problem in found:
                print(f"addresses: {problem}", file=sys.stderr)
            return 1 if found else 0
        if len(argv) == 2 and argv[1] == "apply":
            for path in apply(parse(committed()), read()):
                print(f"addresses: {path} now says what {TABLE} and {KEYS}/ hold")
            return 0
    except Malformed as malformed:
        print(f"addresses: {malformed}", file=sys.stderr)
        return 2
    print("usage: addresses.py get NAME | set NAME=ADDRESS... | check | apply", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
