#!/usr/bin/env bash
# Start-up cost of both paths of the program against /bin/true, in one run on
# one machine: instructions (callgrind), wall time (hyperfine) and peak
# resident memory (GNU time). Prints one table with each figure's ratio to
# /bin/true. Usage: bench/startup.sh [PROGRAM]; without PROGRAM it builds the
# release preset and measures build/release/program.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

for tool in valgrind hyperfine jq /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 1; }
done
if (($# == 0)); then
    cmake --workflow --preset release >/dev/null
    set -- build/release/program
fi
program=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# instructions CMD...: instructions executed from exec to exit, ld.so included
instructions() {
    valgrind --tool=callgrind --callgrind-out-file="$work/cg" "$@" >/dev/null 2>"$work/cg.log"
    awk '/^(summary|totals):/ { print $2; exit }' "$work/cg"
}

# peak_kib CMD...: the largest resident set of 20 runs, in KiB
peak_kib() {
    local most=0 kib
    for _ in $(seq 20); do
        kib=$(/usr/bin/time -f %M "$@" 2>&1 >/dev/null)
        ((kib > most)) && most=$kib
    done
    echo "$most"
}

# Wall time drifts on a shared machine, so the commands take turns: fifteen
# rounds of 20 runs each, every round with its own warm-up and a different
# command first, pooled per command.
timed() {
    hyperfine -N --warmup 5 --runs 20 --style none "$@" >/dev/null 2>>"$work/hyperfine.log" ||
        { cat "$work/hyperfine.log" >&2; exit 1; }
}
order=(-n true /bin/true -n one "$program graph-file" -n banner "$program")
for round in $(seq 15); do
    timed --export-json "$work/null$round.json" "${order[@]}"
    order=("${order[@]:3}" "${order[@]:0:3}")
    timed --output=pipe --export-json "$work/pipe$round.json" -n pipe "$program"
done
# median_us NAME: the median of all runs of command NAME, in microseconds
median_us() {
    jq -n --arg n "$1" '[inputs.results[] | select(.command == $n) | .times[]] | sort
        | .[length / 2 | floor] * 1e6' "$work"/null*.json "$work"/pipe*.json
}

{
    echo "true $(instructions /bin/true) $(median_us true) $(peak_kib /bin/true)"
    echo "one $(instructions "$program" graph-file) $(median_us one) $(peak_kib "$program" graph-file)"
    echo "banner $(instructions "$program") $(median_us banner) $(peak_kib "$program")"
    echo "pipe - $(median_us pipe) -"
} | awk '
    BEGIN {
        label["true"] = "/bin/true"
        label["one"] = "program graph-file"
        label["banner"] = "program (banner)"
        label["pipe"] = "program (banner) | pipe"
        printf "%-25s %12s %6s %10s %6s %9s %6s\n", "command", "instructions", "ratio", "median us", "ratio", "peak KiB", "ratio"
    }
    function ratio(x, base) { return x == "-" ? "-" : sprintf("%.3f", x / base) }
    $1 == "true" { i0 = $2; t0 = $3; m0 = $4 }
    {
        printf "%-25s %12s %6s %10.1f %6s %9s %6s\n", label[$1], $2, ratio($2, i0), $3, ratio($3, t0), $4, ratio($4, m0)
    }'
