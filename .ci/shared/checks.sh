# shellcheck shell=bash disable=SC2034 # its variables are for the scripts that source it
# Checks of built artefacts, sourced by the scripts of continuous integration.

# emulator CPU: the path of the user-mode emulator for CPU, under the name
# that Debian 12 gives it (qemu-CPU-static) or the one it has from Debian 13 on.
emulator() {
    command -v "qemu-$1-static" || command -v "qemu-$1"
}

# version BUILD: the project's version, as the build folder BUILD configured it.
version() {
    sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt"
}

# release_version DIR: the version of the release in DIR, as its SHA256SUMS
# names its record.
release_version() { scripts/release-tool facts release-version "$1"; }

# holds DIR FILE...: every FILE is in DIR.
holds() {
    local dir=$1 file
    shift
    for file; do
        test -f "$dir/$file" || { echo "ci: $dir lacks $file" >&2; return 1; }
    done
}
# The documentation files that every install carries, under its prefix, and
# the licence, which all but the Debian package carry beside them.
docs=(share/man/man1/program.1.gz share/doc/program/copyright share/doc/program/changelog.gz)
licence=share/doc/program/LICENSE

# behaves COMMAND...: both paths exit 0 with exactly their output.
rule="==================================="
expected=$(printf '%s\n' "$rule" "=======     Usage      ============" "$rule" \
    " ./program graph-file " "$rule" | od -c)
behaves() {
    local one banner
    if ! one=$("$@" graph-file | wc -c) || ! banner=$("$@" | od -c) ||
        [[ $one != 0 || $banner != "$expected" ]]; then
        echo "ci: $* misbehaves" >&2
        return 1
    fi
}

# The docs' parts, and how continuous integration follows them.
source .ci/shared/docs.sh

# The run's signing keys.
source .ci/shared/keys.sh

# uncache ROOT: takes the project's packages out of ROOT's package cache,
# where an earlier install may have left those of another repository under
# the same names, so that apt fetches them.
uncache() { rm -f "$1"/var/cache/apt/archives/program*.deb; }

# apt_state: a line for each file, link and folder of this machine's apt
# configuration, package lists and keyrings (not its package cache), with
# its type, mode, owner and link target, then the sum of each file.
apt_state() {
    local where=(/etc/apt /var/lib/apt/lists /usr/share/keyrings)
    find "${where[@]}" -printf '%y %m %u:%g %p %l\n' | LC_ALL=C sort
    find "${where[@]}" -type f -exec sha256sum {} + | LC_ALL=C sort -k 2
}
# unchanging COMMAND...: COMMAND, which must leave apt_state as it found it,
# byte for byte: continuous integration changes nothing of the machine's
# own apt setup.
unchanging() {
    local before after
    before=$(apt_state)
    "$@"
    after=$(apt_state)
    if [[ $after != "$before" ]]; then
        diff <(echo "$before") <(echo "$after") >&2 || true
        echo "ci: $* changed this machine's apt configuration, package lists or keyrings" >&2
        return 1
    fi
    echo "ci: $*: this machine's apt configuration, package lists and keyrings as they were" \
        "($(grep -c '' <<<"$before") lines, sum $(sha256sum <<<"$before" | cut -c 1-16))"
}
