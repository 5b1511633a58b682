"""A release's roots kept as tarballs by what they are made of. A root made
by mmdebstrap holds what its packages, architectures and variant give from
the indexes of the mirrors' Release files: so a release's root of the same
code name from the same Release files starts from the tarball of the one
made before, unpacked in its first hook, instead of installing its packages
again. Each tarball is mmdebstrap's own output of a complete root, written
under a temporary name and renamed when complete, so that a stopped run
leaves nothing that the next takes; only the newest of each code name is
kept. A check's rebuild never takes one: its roots are made afresh."""
import hashlib
import json
import os
import tempfile

from . import kept, roots, util

WAITING = "another release is keeping or taking a root; waiting for it"


def folder(top, environ=os.environ):
    """Where the kept roots are: beside the roots' downloads."""
    return os.path.join(roots.folder(environ, top), "trees")


def key_of(codename, lines, packages, architectures, variant, texts, maker):
    """The name of a root of CODENAME made from the sources LINES, whose
    Release files' texts are TEXTS, with PACKAGES for ARCHITECTURES (the
    first the host's) of mmdebstrap's VARIANT, by MAKER (mmdebstrap's
    version)."""
    made_of = {"codename": codename, "lines": sorted(lines), "packages": sorted(packages),
               "architectures": architectures, "variant": variant, "texts": sorted(texts), "maker": maker}
    digest = hashlib.sha256(json.dumps(made_of, sort_keys=True).encode()).hexdigest()
    return f"{codename}-{digest}.tar"


def kept_tree(trees, name, tool):
    """The path of the kept root NAME in the folder TREES, or None where
    there is none, or where it is not this user's own alone (its files go
    into what the release signs)."""
    path = os.path.join(trees, name)
    if not os.path.isfile(path):
        return None
    if not all(kept.own(where) for where in (trees, path)):
        util.say(tool, f"the kept root {name} is not this user's own alone; making the root afresh")
        return None
    return path


def kept_or_made(trees, name, make, tool):
    """The kept root NAME in TREES, open for reading (a file descriptor),
    made first where there is none by MAKE (a function of the path to write,
    which returns whether it wrote it whole), in place of any other of its
    code name; None where it could not be made."""
    os.makedirs(trees, mode=0o755, exist_ok=True)
    codename = name.split("-", 1)[0]
    with util.locked(os.path.join(trees, f".{codename}.lock"), tool, WAITING):
        path = kept_tree(trees, name, tool)
        if path is not None:
            util.say(tool, f"the Debian {codename} root starts as the one kept in {shown(trees)}/{name}")
            return os.open(path, os.O_RDONLY | os.O_NOFOLLOW)
        for other in os.listdir(trees):
            if other.startswith((f"{codename}-", f".new.{codename}-")):
                os.remove(os.path.join(trees, other))
        handle, making = tempfile.mkstemp(dir=trees, prefix=f".new.{codename}-", suffix=".tar")
        os.close(handle)
        try:
            if not make(making):
                return None
            os.chmod(making, 0o644)
            os.rename(making, os.path.join(trees, name))
            util.say(tool, f"the Debian {codename} root is kept in {shown(trees)}/{name}, for a release from the "
                     "same mirrors")
        finally:
            if os.path.exists(making):
                os.remove(making)
        return os.open(os.path.join(trees, name), os.O_RDONLY | os.O_NOFOLLOW)


def shown(trees):
    """The folder TREES as the messages name it: within the tree, by its path there."""
    top = os.path.dirname(os.path.dirname(os.path.dirname(trees)))
    return os.path.relpath(trees, top) if trees == os.path.join(top, "build", "roots", "trees") else trees


def from_tarball(descriptor):
    """mmdebstrap's options for a root that starts as the kept tarball open
    as the file DESCRIPTOR (which its hooks inherit: inside the namespace,
    the user's own folders may not be readable), its files unpacked but for
    the device files that each run makes itself, and nothing fetched or
    installed."""
    return ["--variant=custom", "--skip=update",
            "--setup-hook=" + roots.hook("tar", "-C", "$1", "--exclude=./dev/*", "-xf", "-") + f" <&{descriptor}"]
