#!/usr/bin/env bash
# Each performance mechanism of the engine against its plain form, in one run:
# brevlan-split as built, the builds of bench/CMakeLists.txt that replace one
# mechanism each by its plain form (brevlan-split-plain-FORM), and the floor
# of bench/run_bench.sh take turns on generated logs of the three shapes, a
# `sync` before each run. Prints, for each shape and size, the median
# wall-clock time, CPU time (user + system) and peak memory of each, with
# each build's ratios over the product's and over the floor's.
#
# The sizes (BENCH_SIZES, "1000 1000000" unless set) show both the fixed
# cost of a run, on a small log, and the cost that grows with the log.
# BENCH_RUNS sets the runs of each (9 unless set), BENCH_SHAPES the shapes,
# BENCH_FORMS the plain forms ("words split" unless set).
#
# Usage: bench/compare_forms.sh [> table.md]
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$repo/build-bench
runs=${BENCH_RUNS:-9}
read -r -a shapes <<<"${BENCH_SHAPES:-mixed fields records}"
read -r -a sizes <<<"${BENCH_SIZES:-1000 1000000}"
read -r -a forms <<<"${BENCH_FORMS:-words split}"

say() { printf '%s\n' "$*" >&2; }
die() {
    say "compare_forms.sh: $*"
    exit 1
}
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "BENCH_RUNS must be a positive number"

targets=(brevlan-split brevlan_gen_log brevlan_run_timed)
for form in "${forms[@]}"; do
    targets+=("brevlan-split-plain-$form")
done
(
    cd "$repo"
    cmake --preset bench
    cmake --build --preset bench --target "${targets[@]}" -j "${BENCH_JOBS:-4}"
) >&2

find_binary() { find "$build" -type f -name "$1" -perm -u+x -print -quit; }
gen=$(find_binary brevlan_gen_log)
runner=$(find_binary brevlan_run_timed)
names=(product)
binaries=("$(find_binary brevlan-split)")
for form in "${forms[@]}"; do
    names+=("plain $form")
    binaries+=("$(find_binary "brevlan-split-plain-$form")")
done
for binary in "$gen" "$runner" "${binaries[@]}"; do
    [[ -n $binary ]] || die "a benchmark program was not built"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/brevlan-forms.XXXXXX")
trap 'rm -rf "$work"' EXIT

# shellcheck source=bench/timing.sh
source "$repo/bench/timing.sh"

# One run after a `sync`: sets wall_us, cpu_us and peak_kb.
timed() {
    local user_us system_us
    sync
    "$runner" "$work/usage" "$@" >/dev/null 2>"$work/run.err" ||
        die "$* failed: $(cat "$work/run.err")"
    read -r wall_us user_us system_us peak_kb <"$work/usage"
    cpu_us=$((user_us + system_us))
}

floor_script='cat "$1" "$1" >/dev/null && cat "$1" >"$2" && sync "$2"'
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
with_commas() { printf '%s' "$1" | sed ':a; s/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/; ta'; }
ms() { awk -v us="$1" 'BEGIN { printf "%.1f", us / 1e3 }'; }

say "load average before the runs: $(cut -d ' ' -f 1-3 /proc/loadavg)"
echo "Median of $runs runs each, taking turns, warm page cache, a \`sync\` before each."
echo "Ratios: over the product build (brevlan-split as shipped) and over the floor"
echo "(\`cat LOG LOG > /dev/null; cat LOG > OUT; sync OUT\`)."
for shape in "${shapes[@]}"; do
    for records in "${sizes[@]}"; do
        log=$work/log.adi
        "$gen" --shape="$shape" "$records" "$log" || die "no shape '$shape'"
        cat "$log" >/dev/null
        declare -A walls=() cpus=() peaks=()
        for ((i = 1; i <= runs; i++)); do
            for n in "${!binaries[@]}"; do
                timed "${binaries[$n]}" "$log"
                walls[$n]+="$wall_us " cpus[$n]+="$cpu_us "
                ((peak_kb > ${peaks[$n]:-0})) && peaks[$n]=$peak_kb
            done
            timed sh -c "$floor_script" floor "$log" "$work/floor.out"
            walls[floor]+="$wall_us " cpus[floor]+="$cpu_us "
        done
        read -r -a fw <<<"${walls[floor]}"
        read -r -a fc <<<"${cpus[floor]}"
        floor_wall=$(median "${fw[@]}") floor_cpu=$(median "${fc[@]}")
        echo
        echo "Shape \`$shape\`, $(with_commas "$records") records" \
            "($(awk -v b="$(stat -c %s "$log")" 'BEGIN { printf "%.1f", b / 1e6 }') MB);" \
            "floor $(ms "$floor_wall") ms wall, $(ms "$floor_cpu") ms CPU:"
        echo
        echo "| Build | wall | CPU | peak memory | wall / product | CPU / product | wall / floor | CPU / floor |"
        echo "|---|---:|---:|---:|---:|---:|---:|---:|"
        product_wall=0 product_cpu=0
        for n in "${!binaries[@]}"; do
            read -r -a w <<<"${walls[$n]}"
            read -r -a c <<<"${cpus[$n]}"
            wall=$(median "${w[@]}") cpu=$(median "${c[@]}")
            if ((n == 0)); then
                product_wall=$wall product_cpu=$cpu
            fi
            echo "| ${names[$n]} | $(ms "$wall") ms | $(ms "$cpu") ms" \
                "| $(awk -v kb="${peaks[$n]}" 'BEGIN { printf "%.1f", kb * 1024 / 1e6 }') MB" \
                "| $(ratio "$wall" "$product_wall") | $(ratio "$cpu" "$product_cpu")" \
                "| $(ratio "$wall" "$floor_wall") | $(ratio "$cpu" "$floor_cpu") |"
        done
        unset walls cpus peaks
        rm -f "$log" "$work/floor.out" "$work"/log_*
    done
done
echo
echo "Load average at the end: $(cut -d ' ' -f 1-3 /proc/loadavg)."
