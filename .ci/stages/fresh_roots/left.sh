# shellcheck shell=bash
# Which of the docs' parts the stage follows on fresh roots, and what a part leaves on the root that it ran in,
# read by the tools that know the files: find for /usr/local, with the root's own names of its users and groups,
# and dpkg-query for the root's packages.

# The folders that a part may leave behind in /usr/local, empty: those of the
# standard hierarchy, which an install makes where they are missing, and
# those that Debian's packages make for the administrator's own files
# (python3's modules, ca-certificates' certificates).
standard='/usr/local/(bin|etc|games|include|lib|libexec|man|sbin|share|src|share/(man|man/man[1-9]|doc|info|ca-certificates)|lib/python3(\.[0-9]+)?(/dist-packages)?)'

# followed DIR HEADING...: the folders of the parts in DIR (.ci/shared/doc_parts.py), one a line, in order, but
# for those under any HEADING, whose own stages follow them; fails, saying so, where none is left.
followed() {
    local dir=$1 part found=()
    shift
    for part in "$dir"/*; do
        head -n 1 "$part/heading" | grep -qxF -f <(printf '%s\n' "$@") || found+=("$part")
    done
    ((${#found[@]} > 0)) || { echo "fresh-root: the docs have no parts to follow on fresh roots" >&2; return 1; }
    printf '%s\n' "${found[@]}"
}

# listing ROOT: what ROOT's /usr/local holds, an entry a line, sorted: its type, mode, owner:group (by ROOT's own
# names, numbers where it has none) and path.
# (find runs here, in a mount namespace where the root's files are this machine's, and names come from them alone.)
listing() {
    bwrap --ro-bind / / --ro-bind "$1/etc/passwd" /etc/passwd --ro-bind "$1/etc/group" /etc/group \
        --ro-bind-data 3 /etc/nsswitch.conf --bind "$1/usr/local" /usr/local \
        find /usr/local -printf '%y %m %u:%g %p\n' 3<<<$'passwd: files\ngroup: files' | LC_ALL=C sort
}

# installed ROOT PACKAGE: whether ROOT's dpkg has PACKAGE installed, even in part (in any state but gone or its
# settings left); stops the shell where dpkg-query cannot read them.
installed() {
    local states
    # shellcheck disable=SC2016 # dpkg-query's fields
    states=$(dpkg-query --admindir="$1/var/lib/dpkg" --show --showformat '${Package} ${db:Status-Status}\n') ||
        { echo "fresh-root: dpkg-query cannot read the packages of $1" >&2; exit 2; }
    grep "^$2 " <<<"$states" | grep -qvE ' (not-installed|config-files)$'
}

# changes BEFORE AFTER: the entries of the listing BEFORE lost or changed in the listing AFTER (files), then what
# AFTER has anew but for new folders of the standard hierarchy.
changes() {
    local after paths line
    after=$(cat "$2")
    paths=$(cut -d ' ' -f 4- "$1")
    LC_ALL=C comm -23 "$1" - <<<"$after"
    LC_ALL=C comm -13 "$1" - <<<"$after" | while IFS= read -r line; do
        if [[ $line != "d "* || ! ${line#* * * } =~ ^$standard$ ]] || grep -qxF -- "${line#* * * }" <<<"$paths"; then
            echo "$line"
        fi
    done
}

# left ROOT BEFORE: fails, saying why, where the part left the package named program installed in ROOT, or where
# ROOT's /usr/local, against its listing BEFORE, lost or changed an entry or gained any but an empty folder of the
# standard hierarchy.
left() {
    local found
    ! installed "$1" program || { echo "fresh-root: the part leaves the package installed" >&2; return 1; }
    listing "$1" >"$2.after"
    found=$(changes "$2" "$2.after")
    [[ -z $found ]] || { printf 'fresh-root: /usr/local changed:\n%s\n' "$found" >&2; return 1; }
}
