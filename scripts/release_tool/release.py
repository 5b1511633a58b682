"""scripts/release [DIR]: builds every release artefact afresh from the
commit checked out into DIR (a new dist/ by default; another DIR must be
new or empty), in roots that live for one build (build.py), or takes the
build of the same commit from the same mirrors kept by an earlier run
(kept.py): the source
tarball, a static tarball for each target and a Debian package for each
target marked for one, and the record of the build; then DIR/SHA256SUMS.
Time stamps come from the version's changelog entry unless
SOURCE_DATE_EPOCH is set. With PROGRAM_REPOSITORY, it adds the packages to
that APT repository and signs it and SHA256SUMS with PROGRAM_SIGNING_KEY
(scripts/repository). With PROGRAM_SITE, the folder published at the
project's addresses, and PROGRAM_SIGNING_KEY, it makes every refusal of
scripts/publish before it builds (gpg asks for the passphrase then), and
publishes the build as scripts/publish does; where that fails, the build
stays in DIR for scripts/publish to finish. A version published of this
commit is not built again; one of another commit is refused. Runs as an
ordinary user with subordinate ids, or as root; needs git and mmdebstrap."""
import os
import shlex
import shutil
import subprocess
import tempfile

from . import build, cache, host, kept, project, publish, roots, signing, sums, util

TOOL = "release"


def checked_out(top):
    """The commit checked out in TOP, refusing a tree with changes."""
    status = subprocess.run(["git", "-C", top, "status", "--porcelain"], capture_output=True, text=True)
    if status.returncode != 0 or status.stdout:
        raise util.Refused("this is no git checkout, or it has changes that are not committed; a release is made "
                           "of a commit")
    return subprocess.run(["git", "-C", top, "rev-parse", "HEAD"], capture_output=True, text=True,
                          check=True).stdout.strip()


def usable_out(out):
    if os.path.isdir(out) and os.listdir(out):
        raise util.Refused(f"{out} is not empty")


def built(top, tree, made, commit, epoch, log, scratch):
    """Builds every artefact of TREE (of COMMIT, stamped EPOCH) into MADE, or
    takes the kept build of the same commit from the same mirrors."""
    table = project.targets(tree)
    sources = {project.DEBIAN[number]: roots.mirrors(project.DEBIAN[number]) for number in project.releases(table)}
    settings = dict(build.build_settings(epoch), ARCH=host.arch())
    kept_folder = cache.where(cache.BUILDS, top=top)
    shown = cache.shown(kept_folder, top)
    fetched_indexes = kept.fetched_indexes(sources, scratch)
    if fetched_indexes is not None:
        key = kept.key_of(commit, epoch, settings, fetched_indexes)
        if kept.taken(kept_folder, key, made, TOOL):
            util.say(TOOL, f"taking the build of commit {commit} from the same mirrors' Release files, kept in "
                     f"{shown}/{key}")
            return
    util.say(TOOL, f"building every artefact of {project.version(tree)} (log: build/release.log)")
    indexes = {}
    fetched = {codename: texts for codename, (_, texts) in (fetched_indexes or {}).items()}
    build.build(tree, made, commit, epoch, log=log, indexes=indexes, fetched=fetched)
    key = kept.key_of(commit, epoch, settings, indexes)
    kept.keep(kept_folder, key, made, TOOL)
    util.say(TOOL, f"the build is kept in {shown}/{key}, for a release of the same commit from the same mirrors")


def main(_name, args):
    if len(args) > 1 or args and args[0].startswith("-"):
        raise util.Refused("usage: scripts/release [DIR]")
    top = project.TOP
    out = os.path.abspath(args[0]) if args else os.path.join(top, "dist")
    if args:
        usable_out(out)
    commit = checked_out(top)
    version = project.version(top)
    epoch = project.epoch(top)
    site = os.environ.get(publish.SITE)
    if site:
        site = publish.site_folder()
        keys = site_ready(site, version, commit, epoch)
        if keys is None:
            return util.OK
        repository = None
    else:
        keys, repository = [], os.environ.get("PROGRAM_REPOSITORY")
        if not repository and os.environ.get(signing.SETTING):
            raise util.Refused("no PROGRAM_REPOSITORY to add the packages to: the release is unsigned")
    with signing.kept_unlocked(keys):
        release_into(top, out, commit, epoch)
    if site:
        return published(out, site, version, keys, epoch)
    if not repository:
        util.say(TOOL, "no PROGRAM_REPOSITORY and no PROGRAM_SIGNING_KEY: no APT repository, and the release is "
                 "unsigned")
        return util.OK
    environ = dict(os.environ, PROGRAM_REPOSITORY=repository)
    added = subprocess.run([os.path.join(top, "scripts", "repository"), out], env=environ)
    if added.returncode != 0:
        raise util.Stop("the packages were not added to the repository (above)", added.returncode)
    return util.OK


def site_ready(site, version, commit, epoch):
    """Every refusal of publishing VERSION of COMMIT in SITE, made before
    the build; the signing keys, or None where this commit's VERSION is
    published already."""
    signing.terminal_for_gpg()
    publish.signing_keys()
    publish.writable_site(site)
    found = publish.published_commit(site, version)
    if found == commit:
        publish.say_published(site, version, f"of this commit, {commit}")
        return None
    if found:
        raise util.Refused(f"{os.path.join(site, 'releases', version)} holds version {version} of commit {found}, "
                           "not of this one: a published version never changes, and a new release needs a new "
                           "version")
    return publish.ready(site, version, epoch)


def release_into(top, out, commit, epoch):
    """Builds the release of COMMIT, stamped EPOCH, into OUT, with its SHA256SUMS, which it prints."""
    with tempfile.TemporaryDirectory(prefix="program-release.") as stage:
        tree, made = os.path.join(stage, "tree"), os.path.join(stage, "out")
        os.mkdir(made)
        archive = subprocess.run(["git", "-C", top, "-c", "tar.umask=022", "archive", "--format=tar",
                                  "--prefix=tree/", "HEAD"], capture_output=True, check=True).stdout
        subprocess.run(["tar", "-xpf", "-", "-C", stage], input=archive, check=True)
        log = os.path.join(top, "build", "release.log")
        os.makedirs(os.path.dirname(log), exist_ok=True)
        util.write_whole(log, "")
        built(top, tree, made, commit, epoch, log, stage)
        names = sorted(os.listdir(made))
        util.write_whole(os.path.join(made, sums.NAME), sums.text_of(made, names))
        os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
        util.made_whole(out, lambda temporary: bool(shutil.copytree(made, temporary, dirs_exist_ok=True)),
                        folder=True, replace=True)
    with open(os.path.join(out, sums.NAME)) as stream:
        print(stream.read(), end="")


def published(out, site, version, keys, epoch):
    """Publishes the build in OUT as scripts/publish does; where that fails,
    says how scripts/publish finishes it."""
    try:
        publish.published(out, site, version, keys, epoch)
    except (util.Stop, OSError) as failure:
        status = failure.status if isinstance(failure, util.Stop) else util.FAILED
        util.say(failure.tool if isinstance(failure, util.Stop) and failure.tool else TOOL, str(failure), error=True)
        shown = os.path.relpath(out) if out.startswith(os.getcwd() + os.sep) else out
        command = (f"{publish.SITE}={shlex.quote(site)} {signing.SETTING}={shlex.quote(' '.join(keys))} "
                   f"scripts/publish {shlex.quote(shown)}")
        util.say(TOOL, f"the release is built, unsigned, in {shown}; once the cause above is mended, this signs and "
                 f"publishes it: {command}", error=True)
        return status
    return util.OK
