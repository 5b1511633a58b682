# shellcheck shell=bash disable=SC2034 # its variables are for the scripts that source it
# The OpenPGP keys that a run of continuous integration signs with, made
# for the run alone. Sourced by .ci/shared/checks.sh.

# run_keys DIR: makes two OpenPGP signing keys for this run, without a
# passphrase, in a new GnuPG home DIR, which it exports as GNUPGHOME: the
# maintainer's and another one, whose fingerprints it puts in keys, in that
# order. The maintainer's alone is published, in DIR.keys, which it exports
# as PROGRAM_KEYS.
run_keys() {
    local name listed
    export GNUPGHOME=$1
    mkdir -m 0700 "$GNUPGHOME"
    for name in maintainer other; do
        gpg --batch --quiet --passphrase '' --quick-gen-key "program $name <$name@program.invalid>" ed25519 sign never
    done
    listed=$(gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" { print $10 }') || return
    mapfile -t keys <<<"$listed"
    export PROGRAM_KEYS=$1.keys
    mkdir "$PROGRAM_KEYS"
    gpg --batch --armor --export "${keys[0]}" >"$PROGRAM_KEYS/${keys[0]}.asc"
}
