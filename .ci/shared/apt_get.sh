# shellcheck shell=bash
# apt_get ARG...: apt-get, waiting while another apt or dpkg holds their
# locks, as .ci/shared/install.py's apt_get does and saying so in the same words:
# dpkg's lock through apt's own timeout, the package lists' lock, which apt
# does not wait for, by trying again, 5 seconds apart, for ten minutes at
# most (and apt's own wait for dpkg's lock, ten minutes more at most).
# Sourced by .ci/shared/install, for the machine that lacks the system's Python.
apt_get() {
    local i log start=$SECONDS
    log=$(mktemp)
    for ((i = 0; i < 120; i++)); do
        if apt-get -o DPkg::Lock::Timeout=600 "$@" 2>"$log"; then rm -f "$log"; return 0; fi
        grep -q '^E: Could not get lock' "$log" || break
        ((i)) || echo "install: another process holds apt's lock; waiting for it" >&2
        ((SECONDS - start < 600)) || { i=120 && break; }
        sleep 5
    done
    cat "$log" >&2
    rm -f "$log"
    ((i < 120)) || echo "install: apt's lock was held for ten minutes" >&2
    return 1
}
