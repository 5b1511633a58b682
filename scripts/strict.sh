# shellcheck shell=bash
# Sourced first by every bash script of the project, so that no stop is
# silent: a script stops at the first command that fails, in the functions,
# subshells and command substitutions it runs too, and says which command
# failed, in which file and line, and with what status.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "${BASH_SOURCE[0]:-$0}: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
