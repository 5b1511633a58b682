"""What the keys stage publishes holds only public OpenPGP material (checked): no file under its folders,
nor inside a .deb or tarball there, holds an armored private key block, and every OpenPGP file among them
(by its name: *.pgp, *.gpg, *.asc, *.sig, *.key, InRelease) holds only public keys and subkeys, user ids
and attributes, trust packets and signatures, as gpg reads its packets."""

import io
import os
import re
import subprocess
import tarfile
import tempfile

PUBLIC_TAGS = {2: "signature", 6: "public key", 12: "trust", 13: "user id", 14: "public subkey", 17: "user attribute"}
OPENPGP_SUFFIXES = (".pgp", ".gpg", ".asc", ".sig", ".key")
# Put together here, so that this file itself holds no such line.
PRIVATE_BLOCK = b"-----BEGIN PGP " + b"PRIVATE KEY BLOCK-----"
SIGNED = b"-----BEGIN PGP SIGNED MESSAGE-----"
SIGNATURE = b"-----BEGIN PGP SIGNATURE-----"
# A packet as gpg --list-packets lists it: where it starts, its tag, the sizes of its header and body, the rest.
PACKET = re.compile(r"^# off=(\d+) ctb=[0-9a-f]+ tag=(\d+) hlen=(\d+) plen=(\d+)(.*)$", re.M)


class Refused(Exception):
    """A file holds what may not be published."""


def gpg(args, data):
    """What gpg, with ARGS and a GnuPG home of its own, writes from DATA; Refused where it fails."""
    with tempfile.TemporaryDirectory() as home:
        done = subprocess.run(["gpg", "--batch", "--homedir", home, *args], input=data, capture_output=True)
    if done.returncode:
        said = done.stderr.decode(errors="replace").strip().splitlines()
        raise Refused(f"gpg cannot read its OpenPGP data ({said[-1] if said else f'status {done.returncode}'})")
    return done.stdout


def dearmored(data):
    """DATA as binary OpenPGP data, gpg taking off its ASCII armour where it has any; of a clearsigned
    text, its signature."""
    if data.lstrip().startswith(SIGNED):
        at = re.search(rb"^" + re.escape(SIGNATURE), data, re.M)
        if at is None:
            raise Refused("a signed text without its signature")
        data = data[at.start():]
    armored = data.lstrip().startswith(b"-----BEGIN PGP ") or b"\n-----BEGIN PGP " in data
    return gpg(["--dearmor"], data) if armored else data


def packet_tags(data):
    """The tag of each OpenPGP packet in DATA, in order, as gpg --list-packets reads them; Refused where gpg
    cannot read them, or they are not one after the other to the end of the data."""
    binary = dearmored(data)
    packets = PACKET.findall(gpg(["--list-packets"], binary).decode(errors="replace"))
    if not packets:
        raise Refused("no OpenPGP packets")
    end = 0
    for at, tag, header, size, rest in packets:
        if end is not None and int(at) != end:
            raise Refused(f"no OpenPGP packet at byte {end}")
        # A body in partial lengths, which no public packet has, ends where gpg does not say.
        end = None if "partial" in rest else int(at) + int(header) + int(size)
    if end is not None and end != len(binary):
        raise Refused("a packet runs past the end of the file" if end > len(binary) else
                      f"no OpenPGP packet at byte {end}")
    return [int(tag) for _, tag, _, _, _ in packets]


def check_openpgp(name, data):
    """Refused unless data, an OpenPGP file, holds only public packets."""
    try:
        tags = packet_tags(data)
    except Refused as why:
        raise Refused(f"{name}: {why}") from None
    for tag in tags:
        if tag not in PUBLIC_TAGS:
            raise Refused(f"{name} holds an OpenPGP packet of tag {tag}, which is not public material")


def is_openpgp(name):
    base = os.path.basename(name)
    return base == "InRelease" or base.endswith(OPENPGP_SUFFIXES)


def members(name, data):
    """The files inside data, where it is a .deb (as dpkg-deb reads it) or a tarball: (name, bytes). A
    file named .deb that is no ar archive, such as a test's stand-in, is read as the plain file it is."""
    if name.endswith(".deb") and data.startswith(b"!<arch>\n"):
        with tempfile.NamedTemporaryFile(suffix=".deb") as package:
            package.write(data)
            package.flush()
            for part, option in (("control", "--ctrl-tarfile"), ("data", "--fsys-tarfile")):
                done = subprocess.run(["dpkg-deb", option, package.name], capture_output=True)
                if done.returncode:
                    raise Refused(f"dpkg-deb cannot read {name}: {done.stderr.decode(errors='replace').strip()}")
                yield from tar_members(f"{name}:{part}", done.stdout)
    elif name.endswith((".tar.gz", ".tgz", ".tar.xz", ".tar")):
        yield from tar_members(name, data)


def tar_members(name, data):
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:*") as archive:
        for entry in archive:
            if entry.isfile():
                yield f"{name}:{entry.name}", archive.extractfile(entry).read()


def check_file(name, data, checked):
    """Refused where the file, or one inside it, holds private material."""
    if PRIVATE_BLOCK in data:
        raise Refused(f"{name} holds a private key block")
    if is_openpgp(name):
        check_openpgp(name, data)
        checked.append(name)
    for inner, content in members(name, data):
        check_file(inner, content, checked)


def checked(tops):
    """Prints each OpenPGP file checked under the folders TOPS; stops, naming the first that fails."""
    found = []
    try:
        for top in tops:
            for folder, _, files in os.walk(top):
                for base in sorted(files):
                    path = os.path.join(folder, base)
                    if os.path.isfile(path) and not os.path.islink(path):
                        with open(path, "rb") as f:
                            check_file(path, f.read(), found)
    except Refused as why:
        raise SystemExit(f"ci: only public material may be published: {why}")
    for name in found:
        print(f"keys: only public material: {name}")
