# shellcheck shell=bash
# shellcheck disable=SC2154 # stages and scratch are those of .ci/run, which sources this
# run_stages [STAGE...]: the stage packages, then the stages of the list $stages (each a function stage_NAME) in
# order, or only those named; then how long each took. A stage named with a trailing + starts at its place in a
# whole run, in the background, as a run of its own (.ci/run NAME), whose output the stage wait shows once it
# ends: the processors that other stages leave idle, waiting on their roots and servers, build it meanwhile.
# Asked for by name, it runs in order.
run_stages() {
    local stage name job start times=() background=()
    for stage in "$@"; do
        [[ " ${stages[*]%+} " == *" $stage "* && $stage != wait ]] || { echo "ci: no stage $stage" >&2; exit 1; }
    done
    for stage in packages "${stages[@]}"; do
        name=${stage%+}
        [[ $name == packages || $# == 0 || " $* " == *" $name "* ]] || continue
        if [[ $# == 0 && $stage == *+ ]]; then
            setsid bash .ci/run "$name" >"$scratch/$name.log" 2>&1 &  # its process group, for the trap of .ci/run
            background+=("$!:$name") && continue
        fi
        for job in "${background[@]}"; do # at the stage wait
            [[ $stage == wait ]] || break
            name=${job#*:}
            wait "${job%%:*}" || { cat "$scratch/$name.log"; echo "ci: the stage $name failed" >&2; exit 1; }
            cat "$scratch/$name.log" && times+=("$(sed -n "s/^ci: \($name .*\)/\1/p" "$scratch/$name.log")")
        done
        [[ $stage != wait ]] || continue
        echo "== $name"
        start=$SECONDS
        "stage_$name"
        times+=("$(printf '%-14s %5d s' "$name" $((SECONDS - start)))")
    done
    printf 'ci: %s\n' "${times[@]}"
    echo "ci: all checks passed"
}
