# shellcheck shell=bash disable=SC2034 # its variables are for the scripts that source it
# The docs' parts, which continuous integration follows as a person does:
# where they are (.ci/shared/doc_parts.py), how each is run (as root in a root,
# with sh or pasted into an interactive shell, or by the ordinary user), and
# which parts their own stages follow. Sourced by .ci/shared/checks.sh.

# The docs, whose sh blocks continuous integration follows (.ci/shared/doc_parts.py).
docs_files=(README.md CONTRIBUTING.md SECURITY.md 'doc/*.md' keys/README.md)

# doc_parts DIR [NAME=VALUE...]: writes the docs' parts into DIR, made
# anew, a folder a part, each block in a file of its own, byte for byte
# (.ci/shared/doc_parts.py), but for the lines that set NAME to a value written
# out, which set it to VALUE.
doc_parts() {
    local dir=$1 value values=()
    shift
    for value; do values+=(--value "$value"); done
    rm -rf "$dir"
    # shellcheck disable=SC2048,SC2086 # the docs' globs
    .ci/shared/doc_parts.py "${values[@]}" "$dir" ${docs_files[*]}
}
# part_of DIR HEADING: the folder of the part under HEADING in DIR.
part_of() {
    local heading
    heading=$(grep -lxF -- "$2" "$1"/*/heading) || { echo "ci: no part of the docs under $2" >&2; return 1; }
    dirname "$heading"
}
# The shell command that follows the part in /part as a person does, in
# the folder where it is started: each block run as written by sh (with its
# trace), one after the other, and none after one that fails.
# shellcheck disable=SC2016 # for the shell in the root
follow_blocks='for block in /part/*.sh; do sh -x "$block" || exit; done'
# The same for the part in the folder that the shell is given as $0,
# wherever it is started.
# shellcheck disable=SC2016 # for the shell that follows the part
follow_part='for block in "$0"/*.sh; do sh -x "$block" || exit; done'
# pasted ROOT SHELL [TRACE]: the blocks of the part in ROOT's /part pasted, one
# after the other, into an interactive SHELL (bash or dash) run as root in
# ROOT with a minimal environment, started in /root with umask 077 and
# another time zone; then one more line, which prints $still_open where the
# shell is still open.
still_open="ci: the shell is still open"
# pasted_by_user DIR SHELL [TRACE]: the same, by the ordinary user
# (ci_user), of the part in DIR/part, started in DIR.
pasted() {
    { echo "umask 077; cd /root"; cat "$1"/part/*.sh; echo "echo '$still_open'"; } >"$1/pasted"
    traced "${3:-}" in_root_reading "$1" TZ=Pacific/Chatham "$2" -i <"$1/pasted"
}
pasted_by_user() {
    { echo "umask 077; cd $1"; cat "$1"/part/*.sh; echo "echo '$still_open'"; } >"$1/pasted"
    traced "${3:-}" "${user_command[@]}" TZ=Pacific/Chatham "$2" -i <"$1/pasted"
}
# traced TRACE COMMAND...: COMMAND, and with TRACE, strace writing there each
# file that it and its children open or run, with the path of each file
# opened (-y). (Not --seccomp-bpf: it sets no_new_privs, which stops sudo.)
traced() {
    local trace=$1 spy=(strace -f -qq -y -e "trace=open,openat,openat2,execve,execveat" -o "$1")
    shift
    if [[ -z $trace ]]; then "$@"; else "${spy[@]}" "$@"; fi
}
# stopped HOW LOG: whether the part, followed HOW (sh, or pasted into bash
# or dash, whose prompts may precede a line of output) with its output in
# LOG, left its shell open.
stopped() {
    [[ $1 == sh ]] || grep -qF "$still_open" "$2"
}

# The ordinary user with subordinate ids as whom continuous integration runs
# the release, its check and the docs' parts that use them (.ci/shared/user makes it).
ci_user=program-ci
# as_user DIR COMMAND...: COMMAND as that user in DIR (one of the user's own,
# from user_folder), with no standard input and no environment but a
# minimal one.
# user_command: the words that run a command so, for strace to run.
user_command=(runuser -u "$ci_user" -- /usr/bin/env -i HOME="/home/$ci_user" USER="$ci_user" LOGNAME="$ci_user"
    PATH=/usr/local/bin:/usr/bin:/bin)
as_user() {
    local dir=$1
    shift
    # shellcheck disable=SC2016 # for the user's shell
    "${user_command[@]}" sh -c 'cd "$1" && shift && exec "$@"' sh "$dir" "$@" </dev/null
}
# user_folder: a new folder of that user's own, for a stage's files, which a root's own users may pass through.
user_folder() {
    local folder
    folder=$(runuser -u "$ci_user" -- mktemp -d "/home/$ci_user/ci.XXXXXX") && chmod o+x "$folder" && echo "$folder"
}

# The headings of the docs' parts that need a release or a signing key: the release's build, which its stage
# follows as the ordinary user (the stage release), the check of a release from its files (verify), the install
# through apt and its removal (apt), the signing keys (keys) and the maintainer's release, before the first and
# for each (steps), which follow them on the release stage's files.
doc_build="## How a release is built"
doc_check="# Check a release from its own files"
doc_apt="### Install and update through apt"
doc_remove="### Remove the program and the repository"
doc_keys="## The signing keys"
doc_first="### Before the first release"
doc_steps="### Each release"
doc_elsewhere=("$doc_build" "$doc_check" "$doc_apt" "$doc_remove" "$doc_keys" "$doc_first" "$doc_steps")
