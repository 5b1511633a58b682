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

# The headings of the README's parts that need a release: the check of a
# release from its files (.ci/verify) and the install through apt
# (.ci/apt-repository), which follow them on the release stage's files.
readme_check="### Check a release from its own files"
readme_apt="## Install and update through apt"

# run_keys DIR: makes two OpenPGP signing keys for this run, without a
# passphrase, in a new GnuPG home DIR, which it exports as GNUPGHOME: the
# maintainer's and another one, whose fingerprints it puts in keys, in that
# order.
run_keys() {
    local name
    export GNUPGHOME=$1
    mkdir -m 0700 "$GNUPGHOME"
    for name in maintainer other; do
        gpg --batch --quiet --passphrase '' --quick-gen-key "program $name <$name@program.invalid>" ed25519 sign never
    done
    mapfile -t keys < <(gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" { print $10 }')
}
