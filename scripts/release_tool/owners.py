"""scripts/release-tool owners: each format and fact that the release tool
owns, its one owner module, and the places in the tracked tree that call
it: the Python files that import the owner, the files that ask it through
scripts/release-tool facts (or the command or CMake function that prints
or writes it), found in the tree as it is, never kept by hand."""
import collections
import os
import re
import subprocess

from . import facts, project, util

# A format or fact: what it is, its owner module, the files that are part
# of the owner (the command that prints it, and the build's reader, which
# runs without Python), and the patterns of a call to it other than an
# import of the owner (facts are added by name).
Format = collections.namedtuple("Format", "what module owned calls")
# A command run: at the start of a line, in $( ), or a word of a Python list.
RUN = r"""(?:^[ \t]*|\$\(|["'])"""
FORMATS = [
    Format("SHA256SUMS", "sums", [], []),
    Format("the record", "record", [], []),
    Format("the targets table and its workflows", "project",
           ["scripts/release_tool/targets.py", "cmake/targets.cmake"],
           [RUN + r"scripts/targets\b", r"(?<!function\()\bprogram_target\("]),
    Format("apt sources, one-line and deb822", "sources", [], []),
    Format("the host's release and architecture", "host", [], []),
    Format("the docs' blocks", "docblocks", [], []),
    Format("the copyright text", "copyright", ["cmake/copyright.cmake", "cmake/copyright.in"],
           [r"(?<!function\()\bprogram_copyright\("]),
]
# The facts that each owner prints (scripts/release-tool facts NAME), by the module of their function.
FACT_OWNERS = {"release-version": "sums", "release-files": "sums", "host-arch": "host", "host-release": "host",
               "host-codename": "host", "packaged-architectures": "project", "static-targets": "project",
               "package-build": "project", "build-folder": "project", "releases": "project",
               "copyright": "copyright", "roots-folder": "cache"}
USAGE = "usage: scripts/release-tool owners"


def path_of(module):
    return f"scripts/release_tool/{module}.py"


def tracked(top=project.TOP):
    """The text of each file that git tracks, by path (not links, nor what is not UTF-8 text)."""
    done = subprocess.run(["git", "-C", top, "ls-files", "-z"], capture_output=True, text=True)
    if done.returncode != 0:
        raise util.Refused(f"{top} is not a git checkout: run this from one")
    texts = {}
    for name in filter(None, done.stdout.split("\0")):
        path = os.path.join(top, name)
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        try:
            with open(path, encoding="utf-8") as stream:
                texts[name] = stream.read()
        except (UnicodeDecodeError, OSError):
            continue
    return texts


def imported(text, module):
    """Whether the Python TEXT imports the release tool's MODULE."""
    names = re.findall(r"^\s*from (?:release_tool|\.) import ([\w, ]+)", text, re.M)
    return (any(module in [name.split()[0] for name in found.split(",") if name.strip()] for found in names)
            or re.search(rf"^\s*(from (release_tool)?\.{module} import|import release_tool\.{module}\b)",
                         text, re.M) is not None)


def python(name, text):
    """Whether the file NAME, of TEXT, is Python: by its name or its first line."""
    return name.endswith(".py") or re.match(r"#!.*\bpython3\b", text) is not None


def facts_asked(text):
    """The facts that TEXT asks through scripts/release-tool facts."""
    return set(re.findall(r"release-tool\"?,? \"?facts\"?,? \"?([a-z-]+)", text)) & set(facts.FACTS)


def callers(form, texts):
    """The files of TEXTS that call FORM's owner, each with how, by path."""
    found = {}
    for name, text in sorted(texts.items()):
        if name in (path_of(form.module), path_of("owners")) or name in form.owned or name.endswith(".md"):
            continue
        how = [f"imports {form.module}"] if python(name, text) and imported(text, form.module) else []
        how += [f"facts {fact}" for fact in sorted(facts_asked(text)) if FACT_OWNERS[fact] == form.module]
        how += sorted({re.sub(r"^\W+|\($", "", match.group(0).strip()) for pattern in form.calls
                       for match in re.finditer(pattern, text, re.M)})
        if how:
            found[name] = how
    return found


def listing(texts):
    lines = []
    for form in FORMATS:
        asked = [fact for fact, module in FACT_OWNERS.items() if module == form.module]
        owners = ", ".join([path_of(form.module)] + form.owned)
        lines.append(f"{form.what}: {owners}" + (f" (facts {', '.join(asked)})" if asked else ""))
        lines += [f"    {name}: {'; '.join(how)}" for name, how in callers(form, texts).items()]
    return lines


def main(_name, args):
    if args:
        raise util.Stop(USAGE)
    print("\n".join(listing(tracked())))
    return util.OK
