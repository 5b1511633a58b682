#!/usr/bin/env python3
"""public_only.py DIR...: checks that the folders publish only public
OpenPGP material. No file under a DIR, nor inside a .deb or tarball there,
holds an armored private key block, and every OpenPGP file among them (by
its name: *.pgp, *.gpg, *.asc, *.sig, *.key, InRelease) holds only public
keys and subkeys, user ids and attributes, trust packets and signatures.
Prints each OpenPGP file checked; exits 1 naming the first that fails."""

import base64
import gzip
import io
import lzma
import os
import sys
import tarfile

PUBLIC_TAGS = {2: "signature", 6: "public key", 12: "trust", 13: "user id", 14: "public subkey", 17: "user attribute"}
OPENPGP_SUFFIXES = (".pgp", ".gpg", ".asc", ".sig", ".key")
# Put together here, so that this file itself holds no such line.
PRIVATE_BLOCK = b"-----BEGIN PGP " + b"PRIVATE KEY BLOCK-----"


class Refused(Exception):
    """A file holds what may not be published."""


def packet_tags(data):
    """The tag of each OpenPGP packet in data, in order; Refused where the
    packets are malformed."""
    tags, at = [], 0
    while at < len(data):
        first = data[at]
        if not first & 0x80:
            raise Refused(f"no OpenPGP packet at byte {at}")
        at += 1
        if first & 0x40:  # the new format, whose body may come in partial lengths
            tag = first & 0x3F
            while True:
                size, at, partial = _new_length(data, at)
                at += size
                if not partial:
                    break
        else:
            tag, kind = (first >> 2) & 0x0F, first & 0x03
            if kind == 3:
                size = len(data) - at
            else:
                width = (1, 2, 4)[kind]
                size, at = int.from_bytes(data[at:at + width], "big"), at + width
            at += size
        if at > len(data):
            raise Refused("a packet runs past the end of the file")
        tags.append(tag)
    return tags


def _new_length(data, at):
    if at >= len(data):
        raise Refused("a packet's length is cut off")
    first = data[at]
    if first < 192:
        return first, at + 1, False
    if first < 224:
        return ((first - 192) << 8) + data[at + 1] + 192, at + 2, False
    if first == 255:
        return int.from_bytes(data[at + 1:at + 5], "big"), at + 5, False
    return 1 << (first & 0x1F), at + 1, True


def dearmor(text):
    """The bytes of each ASCII-armored block in text."""
    blocks, body, state = [], [], None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith(b"-----BEGIN PGP "):
            state, body = "headers", []
        elif line.startswith(b"-----END PGP ") and state:
            blocks.append(base64.b64decode(b"".join(body)))
            state = None
        elif state == "headers":
            if not line:
                state = "body"
            elif b":" not in line:  # a block without headers
                state = "body"
                body.append(line)
        elif state == "body" and not line.startswith(b"="):
            body.append(line)
    return blocks


def check_openpgp(name, data):
    """Refused unless data, an OpenPGP file, holds only public packets."""
    armored = data.lstrip().startswith(b"-----BEGIN PGP ") or b"\n-----BEGIN PGP " in data
    blocks = dearmor(data) if armored else [data]
    if not blocks:
        raise Refused(f"{name} holds no OpenPGP data")
    for block in blocks:
        for tag in packet_tags(block):
            if tag not in PUBLIC_TAGS:
                raise Refused(f"{name} holds an OpenPGP packet of tag {tag}, which is not public material")


def is_openpgp(name):
    base = os.path.basename(name)
    return base == "InRelease" or base.endswith(OPENPGP_SUFFIXES)


def members(name, data):
    """The files inside data, where it is a .deb or a tarball: (name, bytes)."""
    if name.endswith(".deb") and data.startswith(b"!<arch>\n"):
        at = 8
        while at + 60 <= len(data):
            member, size = data[at:at + 16].strip().rstrip(b"/"), int(data[at + 48:at + 58])
            body = data[at + 60:at + 60 + size]
            at += 60 + size + (size & 1)
            if member.startswith((b"data.tar", b"control.tar")):
                yield from _tar_members(f"{name}:{member.decode()}", body)
    elif name.endswith((".tar.gz", ".tgz", ".tar.xz", ".tar")):
        yield from _tar_members(name, data)


def _tar_members(name, data):
    if data.startswith(b"\x1f\x8b"):
        data = gzip.decompress(data)
    elif data.startswith(b"\xfd7zXZ"):
        data = lzma.decompress(data)
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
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


def main(argv):
    if len(argv) < 2:
        print("usage: public_only.py DIR...", file=sys.stderr)
        return 2
    checked = []
    try:
        for top in argv[1:]:
            for folder, _, files in os.walk(top):
                for base in sorted(files):
                    path = os.path.join(folder, base)
                    if os.path.isfile(path) and not os.path.islink(path):
                        with open(path, "rb") as f:
                            check_file(path, f.read(), checked)
    except Refused as why:
        print(f"public_only: {why}", file=sys.stderr)
        return 1
    for name in checked:
        print(f"public_only: only public material: {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
