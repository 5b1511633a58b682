# shellcheck shell=bash
# Sourced first by every bash script of the project, so that no stop is
# silent: a script stops at the first command that fails, in the functions,
# subshells and command substitutions it runs too, and says which command
# failed, in which file and line, and with what status.
set -Eeuo pipefail
shopt -s inherit_errexit
# strict_failed STATUS PIPESTATUS FILE LINE COMMAND: says so, naming, for a
# pipeline (whose COMMAND is its last), the status of each of its commands.
strict_failed() {
    local statuses
    read -ra statuses <<<"$2"
    echo "$3: line $4: \"$5\" failed with status $1$( ((${#statuses[@]} < 2)) ||
        echo " (the pipeline's commands: ${statuses[*]})")" >&2
}
trap 'strict_failed "$?" "${PIPESTATUS[*]}" "${BASH_SOURCE[0]:-$0}" "$LINENO" "$BASH_COMMAND"' ERR
