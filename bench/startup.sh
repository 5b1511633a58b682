#!/usr/bin/env bash
# Start-up cost of both paths of the program, dynamic and static (musl),
# against /bin/true, in one run on one machine: instructions (callgrind), wall
# time (hyperfine) and the peak resident memory of the executed image
# (bench/peak_rss.cpp). Prints one table with each figure's ratio to
# /bin/true, then the size of each executable stripped. Usage:
# bench/startup.sh [DYNAMIC STATIC]; without them it builds the release and
# static presets (the static one without its tests), measures the two
# programs they build, and ends with the size of every static target's
# executable as shipped.
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/strict.sh

for tool in valgrind hyperfine jq strip; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 1; }
done
cmake --preset release >/dev/null
cmake --build --preset release --target program peak_rss >/dev/null
own_builds=0
if (($# == 0)); then
    own_builds=1
    # The static preset's own folder builds its tests too; this one needs none.
    cmake --preset static -B build/bench-static -DBUILD_TESTING=OFF >/dev/null
    cmake --build build/bench-static --target program >/dev/null
    set -- build/release/program build/bench-static/program
fi
peak_rss=$(realpath build/release/bench/peak_rss)
dynamic=$(realpath "$1")
static=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# instructions CMD...: instructions executed from exec to exit, ld.so included
instructions() {
    valgrind --tool=callgrind --callgrind-out-file="$work/cg" "$@" >/dev/null 2>"$work/cg.log"
    awk '/^(summary|totals):/ { print $2; exit }' "$work/cg"
}

# peak_kib CMD...: the largest resident high-water mark of 20 runs, in KiB
peak_kib() {
    local most=0 kib
    for _ in $(seq 20); do
        kib=$("$peak_rss" "$(command -v "$1")" "${@:2}" 2>&1 >/dev/null)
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
order=(-n true /bin/true -n one "$dynamic graph-file" -n banner "$dynamic"
    -n static-one "$static graph-file" -n static-banner "$static")
for round in $(seq 15); do
    timed --export-json "$work/null$round.json" "${order[@]}"
    order=("${order[@]:3}" "${order[@]:0:3}")
    timed --output=pipe --export-json "$work/pipe$round.json" \
        -n pipe "$dynamic" -n static-pipe "$static"
done
# median_us NAME: the median of all runs of command NAME, in microseconds
median_us() {
    jq -n --arg n "$1" '[inputs.results[] | select(.command == $n) | .times[]] | sort
        | .[length / 2 | floor] * 1e6' "$work"/null*.json "$work"/pipe*.json
}

# row NAME CMD...: every figure of one command; row NAME -: wall time only
row() {
    local name=$1
    shift
    if [[ $1 == - ]]; then
        echo "$name - $(median_us "$name") -"
    else
        echo "$name $(instructions "$@") $(median_us "$name") $(peak_kib "$@")"
    fi
}

{
    row true /bin/true
    row one "$dynamic" graph-file
    row banner "$dynamic"
    row pipe -
    row static-one "$static" graph-file
    row static-banner "$static"
    row static-pipe -
} | awk '
    BEGIN {
        label["true"] = "/bin/true"
        label["one"] = "program graph-file"
        label["banner"] = "program (banner)"
        label["pipe"] = "program (banner) | pipe"
        label["static-one"] = "static graph-file"
        label["static-banner"] = "static (banner)"
        label["static-pipe"] = "static (banner) | pipe"
        printf "%-25s %12s %6s %10s %6s %9s %6s\n", "command", "instructions", "ratio", "median us", "ratio", "peak KiB", "ratio"
    }
    function ratio(x, base) { return x == "-" ? "-" : sprintf("%.3f", x / base) }
    $1 == "true" { i0 = $2; t0 = $3; m0 = $4 }
    {
        printf "%-25s %12s %6s %10.1f %6s %9s %6s\n", label[$1], $2, ratio($2, i0), $3, ratio($3, t0), $4, ratio($4, m0)
    }'

# The executables as shipped: stripped, as the packages strip them.
for kind in dynamic static; do
    strip -o "$work/stripped" "${!kind}"
    printf '%-25s %12s bytes stripped\n' "$kind program" "$(stat -c %s "$work/stripped")"
done
if ((!own_builds)); then
    exit 0
fi

# Each static target's executable as its tarball ships it (stripped, without
# .comment), where this machine has the target's cross compiler.
while read -r arch triple gnu _ _ folder _; do
    dir=build/bench-static
    if [[ $folder != build/static ]]; then
        if ! command -v "$gnu-g++" >/dev/null; then
            printf '%-25s %12s (g++-%s is not installed)\n' "$triple" - "$gnu"
            continue
        fi
        dir=build/bench-static-$arch
        PROGRAM_ARCH=$arch cmake --preset static-cross -B "$dir" -DBUILD_TESTING=OFF >/dev/null
        cmake --build "$dir" --target program >/dev/null
    fi
    "$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$dir/CMakeCache.txt")" --remove-section=.comment \
        -o "$work/shipped" "$dir/program"
    printf '%-25s %12s bytes as shipped\n' "$triple" "$(stat -c %s "$work/shipped")"
done < <(scripts/targets)
