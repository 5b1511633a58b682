#!/usr/bin/python3
"""Forged copies of a signed release, and the judgement of the check's part
on them: make() writes two forged copies of a signed release folder, one
replaced whole and signed by another key, whose source's check writes a
file when it runs, and one changed after signing; judge() says whether the
part stopped at the signature check having read each file of the download
once, into its own copy, and opened nothing of that copy but SHA256SUMS
and its signature, run or unpacked nothing of it, and left an interactive
shell open.
"""
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(HERE))), "scripts"))
sys.path.insert(0, HERE)
import following  # noqa: E402
from release_tool import project, sums  # noqa: E402

SIGNED_ONLY = ["release/SHA256SUMS", "release/SHA256SUMS.sig"]
# The names that the part's copy of the release folder starts with.
COPY = "checked."


def write_sums(folder, listed):
    """FOLDER's SHA256SUMS the (sum, name) lines LISTED, whatever the names, in their order."""
    with open(os.path.join(folder, sums.NAME), "w", encoding="ascii") as stream:
        stream.write(sums.written(listed))


def resummed(folder):
    """SHA256SUMS of FOLDER, written again with the sum of each file as it is now."""
    _, listed = sums.read(os.path.join(folder, sums.NAME))
    with open(os.path.join(folder, sums.NAME), "w", encoding="ascii") as stream:
        stream.write(sums.text_of(folder, [name for _, name in listed]))


def source_that_runs(tarball, ran):
    """The source TARBALL's bytes with a check that writes the file RAN when run."""
    out = io.BytesIO()
    with tarfile.open(tarball) as source, tarfile.open(fileobj=out, mode="w:gz") as forged:
        for member in source:
            if member.name.endswith("/scripts/verify-release"):
                script = f"#!/bin/sh\ntouch {ran}\n".encode()
                member = tarfile.TarInfo(member.name)
                member.size, member.mode = len(script), 0o755
                forged.addfile(member, io.BytesIO(script))
            else:
                forged.addfile(member, source.extractfile(member) if member.isfile() else None)
    return out.getvalue()


def make(signed, out, key, ran):
    """OUT/forged, the release folder SIGNED replaced whole: its source's
    check writes the file RAN when it runs, and every file is summed again
    and signed by KEY, another key than the release's, in GNUPGHOME; and
    OUT/changed, changed after signing: one artefact changed, and its sum
    with it."""
    version, listed = sums.read(os.path.join(signed, sums.NAME))
    forged = os.path.join(out, "forged")
    shutil.copytree(signed, forged)
    with open(os.path.join(forged, project.source_name(version)), "wb") as stream:
        stream.write(source_that_runs(os.path.join(signed, project.source_name(version)), ran))
    resummed(forged)
    subprocess.run(["gpg", "--batch", "--yes", "--quiet", "--local-user", f"{key}!", "--detach-sign", "--output",
                    os.path.join(forged, "SHA256SUMS.sig"), os.path.join(forged, sums.NAME)], check=True)
    changed = os.path.join(out, "changed")
    shutil.copytree(signed, changed)
    with open(os.path.join(changed, listed[0][1]), "ab") as stream:
        stream.write(b"\n")
    resummed(changed)


def opens(trace, folder):
    """The names of the files in FOLDER that the strace TRACE shows opened
    but for writing, once an opening, by the path of each file opened."""
    prefix = folder + "/"
    found = re.findall(r"^\d+\s+open\w*\((?:[^,]*, )?\"[^\"]*\", ([A-Z_|]+)[^\n]*= \d+<([^<>\n]*)>$", trace, re.M)
    return [path[len(prefix):] for flags, path in found
            if path.startswith(prefix) and not {"O_WRONLY", "O_RDWR"} & set(flags.split("|"))]


def opened(trace, home, folder="release"):
    """The files of HOME/FOLDER, the release or the part's copy of it, that
    the strace TRACE shows opened, as the release's (release/NAME)."""
    return sorted({f"release/{name}" for name in opens(trace, os.path.join(home, folder))})


def read_twice(trace, home):
    """The files of HOME/release that the strace TRACE shows opened more than once."""
    names = opens(trace, os.path.join(home, "release"))
    return sorted({f"release/{name}" for name in names if names.count(name) > 1})


def faults(how, status, log, read, left, still_open, twice=()):
    """What is wrong with the part's stop, followed HOW, with STATUS and its output LOG, having
    opened READ of the release as it checks it, TWICE of the download more than once, and left
    LEFT (files that running or unpacking it makes)."""
    traced = [line for line in log.splitlines() if line.startswith("+ ")]
    found = [f"it read {name} of the download more than once" for name in twice]
    if how == "sh" and status == 0:
        found.append("it ended with status 0")
    if how != "sh" and still_open not in log:
        found.append("it closed the shell")
    if read != SIGNED_ONLY:
        found.append(f"of the release, it opened: {' '.join(read)}")
    if "signature" not in log.lower():
        found.append("it named no signature")
    if re.search(r": OK$", log, re.M):
        found.append("it checked sums")
    if how == "sh" and (not traced or not traced[-1].startswith("+ sqv ")):
        found.append("its last command was not sqv")
    found += [f"it left {path}" for path in left]
    return found


def judge(copy, followed, home):
    """Says how the part, FOLLOWED on the COPY in HOME/release, stopped, or stops the stage where it
    did not stop at the signature check (faults()): its copy is HOME/checked.*."""
    log, trace = followed.log, followed.trace
    copies = [name for name in os.listdir(home) if name.startswith(COPY)]
    if len(copies) != 1:
        print(log)
        raise SystemExit(f"ci: doc/checking.md's check, {followed.how}, made {len(copies)} copies of the {copy} "
                         "release, not one")
    read = opened(trace, home, copies[0])
    left = [name for name in ("ran",) if os.path.exists(os.path.join(home, name))]
    left += [name for name in os.listdir(home) if name.startswith("program-")]
    found = faults(followed.how, followed.status, log, read, left, following.still_open(), read_twice(trace, home))
    if found:
        print(log)
        raise SystemExit(f"ci: doc/checking.md's check, {followed.how}, did not stop the {copy} release at its "
                         "signature: " + "; ".join(found))
    reasons = re.findall(r"(?i)missing key.*|message has been manipulated", log)
    names = " ".join(name.split("/", 1)[1] for name in read)
    print(f"verify: the {copy} release, {followed.how}: stopped at its signature, having read each file of the "
          f"download once, into its copy, and of the copy only {names}: {reasons[-1] if reasons else ''}", flush=True)
