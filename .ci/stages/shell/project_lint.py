"""The project's own rules over its files, which no linter knows (the shell
stage): which files are shell scripts (by their first line) and which are
Python; and the problems, where a bash script does not source
scripts/strict.sh, climbs to the top of the tree by other than its own
depth, a shell script is over 100 lines, a doc names a PROGRAM_ variable
that no script or build file reads, or a Markdown file has sh blocks and is
none of the docs (globs) that continuous integration follows, or a Python
file other than the one bridge, .ci/shared/sourced.py, sources CI's shared
shell code itself (its unit tests, which run a shell file on its own, may).
Files are the ones that git tracks, read as text."""
import fnmatch
import os
import re
import subprocess
import sys

TOP = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
sys.path.insert(0, os.path.join(TOP, "scripts"))
from release_tool import docblocks  # noqa: E402

SHELL = re.compile(r"\A#!.*\b(ba)?sh\b|^# shellcheck shell=", re.M)
BASH = re.compile(r"\A#!.*\bbash\b")
PYTHON = re.compile(r"\A#!.*\bpython3\b")
# A script's first step to the top of the tree, from its own folder: one ".." a folder.
CLIMB = re.compile(r'^cd "\$\(dirname "\$\{BASH_SOURCE\[0\]\}"\)((?:/\.\.)+)"$', re.M)
STRICT = re.compile(r'^(source|\.) .*strict\.sh"?$', re.M)
# A string that sources CI's shared shell code: a file of .ci/shared/, or checks.sh or roots.sh from anywhere.
SOURCES_SHARED = re.compile(r"""(?:(?<![\w.-])source|(?<![\w.\\/-])\.)\s+["']?(?:\S*/)?"""
                            r"(?:\.ci/shared/|(?:checks|roots)\.sh\b)")
BRIDGE = ".ci/shared/sourced.py"
VARIABLE = re.compile(r"\bPROGRAM_[A-Z0-9_]+")
# What reads the project's variables.
READERS = ("scripts/", "cmake/", "CMakeLists.txt", "CMakePresets.json", "tests/", "bench/")
LONGEST = 100


def tracked():
    """The text of each file that git tracks (but links), by path."""
    names = subprocess.run(["git", "-C", TOP, "ls-files", "-z"], capture_output=True, check=True,
                           text=True).stdout.split("\0")
    texts = {}
    for name in filter(None, names):
        path = os.path.join(TOP, name)
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        with open(path, "rb") as stream:
            texts[name] = stream.read().decode("utf-8", errors="replace")
    return texts


def shell_scripts(texts):
    return sorted(name for name, text in texts.items() if SHELL.search(text))


def python_files(texts):
    return sorted(name for name, text in texts.items() if name.endswith(".py") or PYTHON.match(text))


def misclimbed(name, text):
    """Whether the script NAME climbs from its folder to another than the top."""
    climb = CLIMB.search(text)
    return climb is not None and climb.group(1).count("..") != name.count("/")


def has_sh_blocks(name, text):
    """Whether the Markdown file NAME, whose text is TEXT, has sh blocks, as
    the docs' reader finds them; a block of any kind but sh or text counts."""
    try:
        return bool(docblocks.parts(name, text))
    except docblocks.Malformed:
        return True


def bridges(texts):
    """The Python files, but the bridge and unit tests, that source CI's shared shell code themselves."""
    return [name for name in python_files(texts) if name != BRIDGE and
            not os.path.basename(name).startswith("test_") and SOURCES_SHARED.search(texts[name])]


def problems(texts, docs):
    found = []
    scripts = shell_scripts(texts)
    found += [f"{name} does not source scripts/strict.sh" for name in scripts
              if BASH.match(texts[name]) and not STRICT.search(texts[name])]
    found += [f"{name} climbs to another folder than the top of the tree" for name in scripts
              if misclimbed(name, texts[name])]
    found += [f"{name} is {texts[name].count(chr(10))} lines, over {LONGEST}" for name in scripts
              if texts[name].count("\n") > LONGEST]
    followed = sorted(name for name in texts if any(fnmatch.fnmatch(name, glob) for glob in docs))
    named = sorted({variable for name in followed for variable in VARIABLE.findall(texts[name])})
    readers = [text for name, text in texts.items() if name.startswith(READERS)]
    found += [f"the docs name {variable}, which nothing reads" for variable in named
              if not any(re.search(rf"\b{variable}\b", text) for text in readers)]
    found += [f"CI follows no sh block of {name}" for name, text in sorted(texts.items())
              if name.endswith(".md") and name not in followed and has_sh_blocks(name, text)]
    found += [f"{name} sources CI's shared shell code itself: run its functions and read its variables through "
              f"{BRIDGE}" for name in bridges(texts)]
    return found
