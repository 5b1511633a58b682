# shellcheck shell=bash disable=SC2034 # its variables are for the scripts that source it
# Fresh minimal Debian roots for the docs' parts that install as root: made
# by mmdebstrap once a run under $PROGRAM_ROOTS (the run's scratch), from the
# release's mirrors, and entered through bwrap, whose mounts end with the
# command run there: nothing to unmount afterwards.

# base_root RELEASE: prints the folder of a minimal root of RELEASE, made
# once under $PROGRAM_ROOTS, under a temporary name renamed when complete.
# Copy it before changing anything in it.
# base_tarball RELEASE: the same root as a .tar.gz, made likewise.
base_root() {
    local dir=${PROGRAM_ROOTS:?}/$1 mirrors lines
    if [[ ! -d $dir ]]; then
        mkdir -p "$PROGRAM_ROOTS"
        rm -rf --one-file-system "$dir.new"
        # Read first: a failure read through mapfile would leave no sources.
        mirrors=$(scripts/release-tool mirrors "$1") || return
        mapfile -t lines <<<"$mirrors"
        mmdebstrap --variant=minbase --dpkgopt=force-unsafe-io --quiet "$1" "$dir.new" "${lines[@]}" >&2
        # fusermount reads /etc/mtab, which a bootstrapped root lacks
        ln -sfn ../proc/self/mounts "$dir.new/etc/mtab"
        mv -T "$dir.new" "$dir"
    fi
    echo "$dir"
}
base_tarball() {
    local dir
    dir=$(base_root "$1")
    [[ -f $dir.tar.gz ]] || { tar -C "$dir" -czf "$dir.tar.gz.new" . && mv "$dir.tar.gz.new" "$dir.tar.gz"; }
    echo "$dir.tar.gz"
}

# in_root ROOT [NAME=VALUE...] COMMAND...: runs COMMAND as root in ROOT,
# with what a run needs of a booted system (/proc, /dev, a shared-memory
# folder that every user can write, the name server), no standard input and
# no environment but a minimal one and the NAME=VALUEs.
# in_root_reading: the same, with standard input left as it is.
in_root() { in_root_reading "$@" </dev/null; }
in_root_reading() {
    local root=$1
    shift
    bwrap --bind "$root" / --proc /proc --dev /dev --perms 1777 --tmpfs /dev/shm \
        --ro-bind /etc/resolv.conf /etc/resolv.conf --unshare-pid --die-with-parent --chdir / \
        /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        DEBIAN_FRONTEND=noninteractive "$@"
}
