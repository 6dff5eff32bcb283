#!/usr/bin/env bash
# Two builds of brevlan-split side by side: runs them in turns on generated
# logs of the three shapes (1,000,000 records each unless BENCH_RECORDS says
# otherwise), a `sync` before each run, and prints the median wall-clock and
# CPU time (user + system) of each, with the second's over the first's.
#
# Taking turns in one run is what makes a change measurable on a machine
# whose speed drifts: a drift touches both builds alike.
#
# Usage: bench/compare_builds.sh OLD_BINARY NEW_BINARY [> table.md]
# BENCH_RUNS sets the runs of each (9 unless set), BENCH_SHAPES the shapes.
# The log generator and the timer come from build-bench/ (CMake preset
# bench), built if missing.
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${BENCH_RUNS:-9}
records=${BENCH_RECORDS:-1000000}
read -r -a shapes <<<"${BENCH_SHAPES:-mixed fields records}"

say() { printf '%s\n' "$*" >&2; }
die() {
    say "compare_builds.sh: $*"
    exit 1
}
(($# == 2)) || die "usage: compare_builds.sh OLD_BINARY NEW_BINARY"
old=$(realpath "$1")
new=$(realpath "$2")
[[ -x $old && -x $new ]] || die "both binaries must be executable"
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "BENCH_RUNS must be a positive number"

find_tool() { find "$repo/build-bench" -type f -name "$1" -perm -u+x -print -quit 2>/dev/null || true; }
gen=$(find_tool brevlan_gen_log)
runner=$(find_tool brevlan_run_timed)
if [[ -z $gen || -z $runner ]]; then
    (cd "$repo" && cmake --preset bench &&
        cmake --build --preset bench --target brevlan_gen_log brevlan_run_timed) >&2
    gen=$(find_tool brevlan_gen_log)
    runner=$(find_tool brevlan_run_timed)
fi
[[ -n $gen && -n $runner ]] || die "the log generator or the timer was not built"

work=$(mktemp -d "${TMPDIR:-/tmp}/brevlan-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One timed run: "wall cpu" in seconds, timed to the microsecond.
timed() {
    sync
    "$runner" "$work/time" "$1" "$2" >/dev/null
    awk '{ printf "%.3f %.3f\n", $1 / 1e6, ($2 + $3) / 1e6 }' "$work/time"
}

echo "| Shape | old wall | new wall | new/old | old CPU | new CPU | new/old |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for shape in "${shapes[@]}"; do
    log=$work/log_$shape.adi
    say "generating $records records of the shape '$shape'"
    "$gen" --shape="$shape" "$records" "$log" || die "no shape '$shape'"
    cat "$log" >/dev/null
    old_wall=() old_cpu=() new_wall=() new_cpu=()
    for ((i = 1; i <= runs; i++)); do
        read -r w c < <(timed "$old" "$log")
        old_wall+=("$w") old_cpu+=("$c")
        read -r w c < <(timed "$new" "$log")
        new_wall+=("$w") new_cpu+=("$c")
        say "$shape run $i: old ${old_wall[-1]} s (CPU ${old_cpu[-1]} s), new $w s (CPU $c s)"
    done
    ow=$(median "${old_wall[@]}") nw=$(median "${new_wall[@]}")
    oc=$(median "${old_cpu[@]}") nc=$(median "${new_cpu[@]}")
    awk -v s="$shape" -v ow="$ow" -v nw="$nw" -v oc="$oc" -v nc="$nc" 'BEGIN {
        printf "| `%s` | %.3f s | %.3f s | %.2f | %.3f s | %.3f s | %.2f |\n",
            s, ow, nw, nw / ow, oc, nc, nc / oc }'
    rm -f "$log" "$work"/log_"$shape"_*
done
echo
echo "Median of $runs runs each, taking turns, warm page cache, a \`sync\` before each; $records records."
