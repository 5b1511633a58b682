"""A release's roots kept as tarballs by what they are made of. A root made
by mmdebstrap holds what its packages, architectures and variant give from
the indexes of the mirrors' Release files: so a release's root of the same
code name from the same Release files starts from the tarball of the one
made before, unpacked in its first hook, instead of installing its packages
again. Each tarball is mmdebstrap's own output of a complete root, written
under a temporary name and renamed when complete, so that a stopped run
leaves nothing that the next takes; only the newest of each code name is
kept. A check's rebuild never takes one: its roots are made afresh."""
import os

from . import cache, roots, util

WHAT = "root"


def key_of(codename, lines, packages, architectures, variant, texts, maker):
    """The name of a root of CODENAME made from the sources LINES, whose
    Release files' texts are TEXTS, with PACKAGES for ARCHITECTURES (the
    first the host's) of mmdebstrap's VARIANT, by MAKER (mmdebstrap's
    version)."""
    made_of = {"codename": codename, "lines": sorted(lines), "packages": sorted(packages),
               "architectures": architectures, "variant": variant, "texts": sorted(texts), "maker": maker}
    return f"{codename}-{cache.key_of(made_of)}.tar"


def kept_or_made(trees, name, make, tool):
    """The kept root NAME in TREES, open for reading (a file descriptor),
    made first where there is none by MAKE (a function of the path to write,
    which returns whether it wrote it whole), in place of any other of its
    code name; None where it could not be made. A root that is not this
    user's own alone is made afresh: its files go into what the release
    signs."""
    codename = name.split("-", 1)[0]
    shown = f"{cache.shown(trees)}/{name}"
    with cache.locked(trees, codename, tool, WHAT):
        if cache.found(trees, name, tool, WHAT, "making the root afresh") is not None:
            util.say(tool, f"the Debian {codename} root starts as the one kept in {shown}")
        elif cache.replaced(trees, name, codename, make):
            util.say(tool, f"the Debian {codename} root is kept in {shown}, for a release from the same mirrors")
        else:
            return None
        return os.open(os.path.join(trees, name), os.O_RDONLY | os.O_NOFOLLOW)


def from_tarball(descriptor):
    """mmdebstrap's options for a root that starts as the kept tarball open
    as the file DESCRIPTOR (which its hooks inherit: inside the namespace,
    the user's own folders may not be readable), its files unpacked but for
    the device files that each run makes itself, and nothing fetched or
    installed."""
    return ["--variant=custom", "--skip=update",
            "--setup-hook=" + roots.hook("tar", "-C", "$1", "--exclude=./dev/*", "-xf", "-") + f" <&{descriptor}"]
