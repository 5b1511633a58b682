"""apt's sources, in both of their forms: one-line ("deb [OPTIONS] URI
SUITE COMPONENT...", sources.list) and deb822 (Types, URIs, Suites,
Components and options as fields, *.sources), read with python3-debian's
deb822. Each entry's options are by their one-line names (lower case)."""
import collections

Entry = collections.namedtuple("Entry", "types uris suites components options")
FIELDS = {"Types": "types", "URIs": "uris", "Suites": "suites", "Components": "components"}


class Malformed(ValueError):
    """A sources line or paragraph that apt would not read, with the reason."""


def one_line_entry(line):
    words = line.split()
    options = {}
    if len(words) > 1 and words[1].startswith("["):
        closing = next((index for index, word in enumerate(words) if word.endswith("]")), None)
        if closing is None:
            raise Malformed(f"a sources line whose options are never closed: {line}")
        for option in " ".join(words[1:closing + 1])[1:-1].split():
            name, _, value = option.partition("=")
            options[name.lower()] = value
        words = words[:1] + words[closing + 1:]
    if len(words) < 3:
        raise Malformed(f"a sources line without its address and suite: {line}")
    return Entry((words[0],), (words[1],), (words[2],), tuple(words[3:]), options)


def one_line(text):
    """The entries of the one-line sources TEXT (a string, or a list of lines)."""
    lines = text.splitlines() if isinstance(text, str) else text
    return [one_line_entry(line) for line in lines if line.split("#", 1)[0].strip()]


def deb822(text):
    """The entries of the deb822 sources TEXT."""
    from debian import deb822 as paragraphs
    entries = []
    for paragraph in paragraphs.Deb822.iter_paragraphs(text.splitlines(keepends=True)):
        known = {FIELDS[name]: tuple(paragraph[name].split()) for name in paragraph if name in FIELDS}
        options = {name.lower(): paragraph[name] for name in paragraph if name not in FIELDS}
        entries.append(Entry(known.get("types", ()), known.get("uris", ()), known.get("suites", ()),
                             known.get("components", ()), options))
    return entries


def format_one_line(entries):
    """The one-line sources of ENTRIES: a line for each type, address and suite."""
    lines = []
    for entry in entries:
        options = " ".join(f"{name}={value}" for name, value in entry.options.items())
        for kind in entry.types:
            for uri in entry.uris:
                for suite in entry.suites:
                    lines.append(" ".join([kind] + ([f"[{options}]"] if options else []) + [uri, suite]
                                          + list(entry.components)) + "\n")
    return "".join(lines)


def field_name(option):
    """The deb822 field of the one-line OPTION: signed-by is Signed-By."""
    return "-".join(word.capitalize() for word in option.split("-"))


def format_deb822(entries):
    """The deb822 sources of ENTRIES, a paragraph each."""
    paragraphs = []
    for entry in entries:
        lines = [f"{name}: {' '.join(getattr(entry, field))}" for name, field in FIELDS.items()
                 if getattr(entry, field)]
        lines += [f"{field_name(name)}: {value}" for name, value in entry.options.items()]
        paragraphs.append("".join(line + "\n" for line in lines))
    return "\n".join(paragraphs)


def addresses(entries):
    """Every archive's address of ENTRIES, sorted, once."""
    return sorted({uri for entry in entries for uri in entry.uris})


def release_files(entries):
    """The address of the signed Release file (InRelease) of each suite of ENTRIES, sorted, once."""
    return sorted({f"{uri.rstrip('/')}/dists/{suite}/InRelease"
                   for entry in entries for uri in entry.uris for suite in entry.suites})


def main_archive(entries):
    """The address of the Debian archive itself among ENTRIES (the first
    binary one whose suite is the release's own, not its updates or its
    security archive's), or None."""
    return next((uri for entry in entries if "deb" in entry.types for uri in entry.uris
                 if any("-" not in suite for suite in entry.suites)), None)
