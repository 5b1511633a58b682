# shellcheck shell=bash disable=SC2034 # its variables are for the scripts that source it
# Fresh minimal Debian roots, sourced by the release (for targets that this
# machine's Debian release cannot build) and by continuous integration: made
# by mmdebstrap from the Debian mirrors that this machine's apt uses, kept
# under $PROGRAM_ROOTS, and given what a run inside one needs of a booted
# system.

# The Debian releases the project is built and tested on: their code names
# by release number.
codenames=([12]=bookworm [13]=trixie)
releases=("${codenames[@]}")

# host_release: the code name of this machine's release.
host_release() {
    sed -n 's/^VERSION_CODENAME=//p' /etc/os-release
}

# mirrors RELEASE: a sources.list line for each Debian archive that this
# machine's apt uses (the release, its updates and its security archive),
# for RELEASE instead of this machine's own release. PROGRAM_MIRROR and
# PROGRAM_SECURITY_MIRROR, where set, name the archive and the security
# archive instead (archive snapshots of a past day, say, whose index files
# have expired: their dates are not checked).
mirrors() {
    local host targets address
    if [[ -n ${PROGRAM_MIRROR:-}${PROGRAM_SECURITY_MIRROR:-} ]]; then
        for address in "${PROGRAM_MIRROR:-}" "${PROGRAM_SECURITY_MIRROR:-}"; do
            if [[ ! $address =~ ^https?://[A-Za-z0-9._~:/?#@!\$\&\'()*+,\;=%-]+$ ]]; then
                echo "roots: PROGRAM_MIRROR and PROGRAM_SECURITY_MIRROR must both be http or https addresses" >&2
                return 2
            fi
        done
        printf 'deb [check-valid-until=no] %s %s main\n' "$PROGRAM_MIRROR" "$1" "$PROGRAM_MIRROR" "$1-updates" \
            "$PROGRAM_SECURITY_MIRROR" "$1-security"
        return
    fi
    host=$(host_release)
    # shellcheck disable=SC2016 # apt's own placeholders, not the shell's
    targets=(indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages')
    [[ -n $(apt-get "${targets[@]}") ]] || apt-get update -qq
    apt-get "${targets[@]}" | awk -v host="$host" -v release="$1" '
        index($2, host) == 1 && (length($2) == length(host) || substr($2, length(host) + 1, 1) == "-") {
            print "deb " $1 " " release substr($2, length(host) + 1) " " $3
        }' | sort -u
}

# main_mirror: the address of the Debian archive itself among those mirrors.
main_mirror() {
    mirrors "$(host_release)" |
        awk '$3 !~ /-/ { print $2; exit }'
}

# base_root RELEASE: prints the folder of a minimal root of RELEASE, made
# once under $PROGRAM_ROOTS. Copy it before changing anything in it. dpkg
# there skips its fsyncs: a root is rebuilt rather than repaired. It is made
# under a temporary name and renamed when complete, so a run that fails or
# is stopped half-way leaves no root that a later run would take for one.
# base_tarball RELEASE: the same root as a .tar.gz, made likewise.
base_root() {
    local dir=${PROGRAM_ROOTS:?}/$1 list lines lock
    mkdir -p "$PROGRAM_ROOTS"
    # One run at a time makes it; another waits, then takes it.
    exec {lock}>"$dir.lock"
    flock "$lock"
    if [[ ! -d $dir ]]; then
        rm -rf --one-file-system "$dir.new"
        list=$(mirrors "$1")
        mapfile -t lines <<<"$list"
        if ! mmdebstrap --variant=minbase --dpkgopt=force-unsafe-io --quiet "$1" "$dir.new" "${lines[@]}" >&2; then
            rm -rf --one-file-system "$dir.new"
            echo "roots: no minimal root of Debian $1 could be made from: ${lines[*]}" >&2
            return 1
        fi
        mv -T "$dir.new" "$dir"
    fi
    exec {lock}>&-
    echo "$dir"
}
base_tarball() {
    local dir
    dir=$(base_root "$1")
    if [[ ! -f $dir.tar.gz ]]; then
        tar -C "$dir" -czf "$dir.tar.gz.new" .
        mv "$dir.tar.gz.new" "$dir.tar.gz"
    fi
    echo "$dir.tar.gz"
}

# enter ROOT: mounts what a run in ROOT needs of a booted system: /proc, /dev
# with a shared-memory folder that every user can write (libfaketime's
# semaphores), the package cache shared by all roots, the name server, and
# /etc/mtab, which a bootstrapped root lacks and fusermount reads.
# leave_roots unmounts everything that enter mounted, the latest first.
mounts=()
enter() {
    local root=$1 target
    mkdir -p "$PROGRAM_ROOTS/cache/partial"
    for target in proc dev dev/shm var/cache/apt/archives; do
        case $target in
        proc) mount -t proc proc "$root/proc" ;;
        dev) mount --bind /dev "$root/dev" ;;
        dev/shm) mount -t tmpfs -o mode=1777 shm "$root/dev/shm" ;;
        *) mount --bind "$PROGRAM_ROOTS/cache" "$root/$target" ;;
        esac
        mounts+=("$root/$target")
    done
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    ln -sfn ../proc/self/mounts "$root/etc/mtab"
}
leave_roots() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount "${mounts[i]}" || umount --lazy "${mounts[i]}" || true
    done
    mounts=()
}

# remove_root DIR: removes the root DIR, after unmounting whatever a run
# that was stopped left mounted below it.
remove_root() {
    local target
    [[ -e $1 ]] || return 0
    findmnt -rn -o TARGET | awk -v dir="$(realpath "$1")/" 'index($0 "/", dir) == 1' | sort -r |
        while read -r target; do umount "$target" || umount --lazy "$target"; done
    rm -rf --one-file-system "$1"
}

# in_root ROOT [NAME=VALUE...] COMMAND...: runs COMMAND as root in ROOT, with
# no standard input and no environment but a minimal one and the NAME=VALUEs.
in_root() {
    local root=$1
    shift
    chroot "$root" /usr/bin/env -i HOME=/root \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        DEBIAN_FRONTEND=noninteractive "$@" </dev/null
}
