#!/usr/bin/env bash
# Times brevlan-split on generated logs of three shapes, 1,000,000 and
# 2,000,000 records each, against the floor of the same file, and Browse's
# line count against `cat`; then runs the call-list micro benchmark when it
# is built.
#
# The shapes (bench/gen_log.cpp): one field a line with LF only ("fields"),
# one record a line with CR LF ("records"), and a mix of both with CR LF
# ("mixed"). BENCH_SHAPES picks others, "classic" among them.
#
# The floor of a log is what any program that reads the log twice and writes
# its outputs durably cannot avoid: `cat LOG LOG > /dev/null; cat LOG > OUT;
# sync OUT`. Wall-clock time, CPU time (user + system) and peak memory are
# taken for both. Every figure is the median of BENCH_RUNS runs (9 unless
# set; on a shared machine whose runs fall in a fast and a slow group, the
# median of 5 lands in the slow one too often) with a warm page cache;
# brevlan-split, the floor, the line count and `cat LOG > /dev/null` take
# turns, with a `sync` before each timed run so that none pays for another's
# write-back.
#
# The same runs, in the same turns, time the portable build: the scanner
# code that arm64 runs (-DBREVLAN_PORTABLE_SCAN=ON), built for this CPU in
# build-bench-portable/, whose outputs are checked to be the same bytes;
# BENCH_PORTABLE=0 leaves it out.
#
# Builds in build-bench/ under the repository (CMake preset bench, Release);
# the logs and the outputs go to a temporary folder that is removed at the end
# (kept when BENCH_KEEP=1). BENCH_MICRO=0 leaves out the micro benchmark;
# BENCH_SIZES="N M" sets the two sizes (the growth is the second over the first).
#
# Usage: bench/run_bench.sh [> table.md]
# Progress, each run's figures and the micro benchmark go to standard error;
# standard output gets only the summary tables, ready for the README.
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$repo/build-bench  # the preset's build folder
runs=${BENCH_RUNS:-9}
read -r -a shapes <<<"${BENCH_SHAPES:-mixed fields records}"
read -r -a sizes <<<"${BENCH_SIZES:-1000000 2000000}"

say() { printf '%s\n' "$*" >&2; }
die() {
    say "run_bench.sh: $*"
    exit 1
}

[[ $runs =~ ^[1-9][0-9]*$ ]] || die "BENCH_RUNS must be a positive number"

# --- build -------------------------------------------------------------------
targets=(brevlan-split brevlan_gen_log brevlan_count_lines brevlan_run_timed)
[[ ${BENCH_MICRO:-1} != 0 ]] && targets+=(brevlan_call_list_bench)
(
    cd "$repo"  # where CMakePresets.json is
    cmake --preset bench
    cmake --build --preset bench --target "${targets[@]}" -j "$(nproc)"
) >&2
portable_build=$repo/build-bench-portable
if [[ ${BENCH_PORTABLE:-1} != 0 ]]; then
    (
        cd "$repo"
        cmake --preset bench -B "$portable_build" -DBREVLAN_PORTABLE_SCAN=ON -DBREVLAN_BUILD_UI=OFF
        cmake --build "$portable_build" --target brevlan-split brevlan_count_lines -j "$(nproc)"
    ) >&2
fi

find_binary() {
    find "$build" -type f -name "$1" -perm -u+x -print -quit
}
split=$(find_binary brevlan-split)
gen=$(find_binary brevlan_gen_log)
count=$(find_binary brevlan_count_lines)
runner=$(find_binary brevlan_run_timed)
micro=
[[ ${BENCH_MICRO:-1} != 0 ]] && micro=$(find_binary brevlan_call_list_bench)
[[ -n $split && -n $gen && -n $count && -n $runner ]] || die "a benchmark program was not built"
builds=(vector)
declare -A split_of count_of
split_of[vector]=$split count_of[vector]=$count
if [[ ${BENCH_PORTABLE:-1} != 0 ]]; then
    builds+=(portable)
    split_of[portable]=$(build=$portable_build find_binary brevlan-split)
    count_of[portable]=$(build=$portable_build find_binary brevlan_count_lines)
    [[ -n ${split_of[portable]} && -n ${count_of[portable]} ]] || die "the portable build failed"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/brevlan-bench.XXXXXX")
if [[ ${BENCH_KEEP:-0} == 1 ]]; then
    say "logs and outputs are kept in $work"
else
    trap 'rm -rf "$work"' EXIT
fi

# --- timing ------------------------------------------------------------------
# shellcheck source=bench/timing.sh
source "$repo/bench/timing.sh"

# Runs a command once after a `sync`, through brevlan_run_timed (times to the
# microsecond, where /usr/bin/time gives CPU time in hundredths): sets wall_us
# (wall clock), cpu_us (user and system time) and peak_kb (peak resident set
# of the largest process). Its standard output goes to the file timed_out
# names, $work/run.out unless set.
timed() {
    local user_us system_us
    sync
    "$runner" "$work/usage" "$@" >"${timed_out:-$work/run.out}" 2>"$work/run.err" ||
        die "$* failed: $(cat "$work/run.err")"
    read -r wall_us user_us system_us peak_kb <"$work/usage"
    cpu_us=$((user_us + system_us))
}

# The floor: both reading passes, the outputs' bytes written and made durable.
floor_script='cat "$1" "$1" >/dev/null && cat "$1" >"$2" && sync "$2"'

megabytes() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1e6 }'; }
with_commas() { printf '%s' "$1" | sed ':a; s/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/; ta'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

say "load average before the runs: $(cut -d ' ' -f 1-3 /proc/loadavg)"
declare -A size_of split_wall split_cpu floor_wall floor_cpu peak count_wall cat_wall
for shape in "${shapes[@]}"; do
    for records in "${sizes[@]}"; do
        key=$shape/$records
        log=$work/log_${shape}_$records.adi
        say "generating $records records of the shape '$shape'"
        "$gen" --shape="$shape" "$records" "$log" || die "no shape '$shape'"
        size_of[$key]=$(stat -c %s "$log")

        # Warm the page cache, and check the tool's answer once, untimed:
        # every build writes the same bytes.
        cat "$log" >/dev/null
        for b in "${builds[@]}"; do
            "${split_of[$b]}" "$log" >"$work/split.out" || die "brevlan-split ($b) $log failed"
            mkdir -p "$work/out_$b"
            mv "$work"/log_"${shape}_$records"_* "$work/out_$b/"
        done
        for b in "${builds[@]}"; do
            diff -r "$work/out_vector" "$work/out_$b" >/dev/null ||
                die "the $b build's outputs differ from the vector build's"
        done
        rm -rf "$work"/out_*
        say "brevlan-split on $(with_commas "$records") records, $shape" \
            "($(megabytes "${size_of[$key]}") MB):"
        sed 's/^/    /' "$work/split.out" >&2
        lines=$("$count" "$log")
        say "    $(with_commas "$lines") lines"

        declare -A sw=() sc=() cw=() max_kb=()
        fw=() fc=() kw=()
        for b in "${builds[@]}"; do
            sw[$b]='' sc[$b]='' cw[$b]='' max_kb[$b]=0
        done
        for ((i = 1; i <= runs; i++)); do
            for b in "${builds[@]}"; do
                timed "${split_of[$b]}" "$log"
                sw[$b]+=" $wall_us" sc[$b]+=" $cpu_us"
                ((peak_kb > max_kb[$b])) && max_kb[$b]=$peak_kb
            done
            timed sh -c "$floor_script" floor "$log" "$work/floor.out"
            fw+=("$wall_us") fc+=("$cpu_us")
            for b in "${builds[@]}"; do
                timed "${count_of[$b]}" "$log"
                cw[$b]+=" $wall_us"
            done
            timed_out=/dev/null timed cat "$log"
            kw+=("$wall_us")
            report="    run $i:"
            for b in "${builds[@]}"; do
                report+=" $b $(seconds "${sw[$b]##* }") s (CPU $(seconds "${sc[$b]##* }") s),"
                report+=" line count $(seconds "${cw[$b]##* }") s;"
            done
            say "$report floor $(seconds "${fw[-1]}") s (CPU $(seconds "${fc[-1]}") s)," \
                "cat $(seconds "${kw[-1]}") s"
        done
        for b in "${builds[@]}"; do
            # shellcheck disable=SC2086 # the runs' figures, split at the spaces
            split_wall[$b/$key]=$(median ${sw[$b]})
            # shellcheck disable=SC2086
            split_cpu[$b/$key]=$(median ${sc[$b]})
            # shellcheck disable=SC2086
            count_wall[$b/$key]=$(median ${cw[$b]})
            peak[$b/$key]=${max_kb[$b]}
        done
        floor_wall[$key]=$(median "${fw[@]}")
        floor_cpu[$key]=$(median "${fc[@]}")
        cat_wall[$key]=$(median "${kw[@]}")
        rm -f "$log" "$work"/log_"${shape}_$records"_* "$work/floor.out" "$work/run.out"
    done
done

# --- micro benchmark ---------------------------------------------------------
if [[ -n $micro ]]; then
    say ""
    say "call-list micro benchmark:"
    "$micro" >&2
fi

# --- summary -----------------------------------------------------------------
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
mem=$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
compiler=$(awk -F= '/^CMAKE_CXX_COMPILER:/ { print $2 }' "$build/CMakeCache.txt")
compiler_version=$("$compiler" --version | head -n 1)

verdict() { if awk "BEGIN { exit !($1) }"; then echo met; else echo MISSED; fi; }
small=${sizes[0]}
large=${sizes[1]}
wall_ok=yes cpu_ok=yes memory_ok=yes growth_ok=yes count_ok=yes

echo
echo "Machine: $(nproc) CPUs ($cpu), $mem RAM; $compiler_version, Release build."
echo "Median of $runs runs, warm page cache, a \`sync\` before each; floor ="
echo "\`cat LOG LOG > /dev/null; cat LOG > OUT; sync OUT\`; ratios are brevlan-split's over the floor's."
echo "Load average at the end: $(cut -d ' ' -f 1-3 /proc/loadavg)."
for shape in "${shapes[@]}"; do
    echo
    echo "Shape: $shape"
    echo
    echo "| Log | Scanner | Size | brevlan-split | its CPU | floor | its CPU | wall ratio | CPU ratio | peak memory |"
    echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"
    for records in "${sizes[@]}"; do
        key=$shape/$records
        for b in "${builds[@]}"; do
            wall_ratio=$(ratio "${split_wall[$b/$key]}" "${floor_wall[$key]}")
            cpu_ratio=$(ratio "${split_cpu[$b/$key]}" "${floor_cpu[$key]}")
            peak_mb=$(awk -v kb="${peak[$b/$key]}" 'BEGIN { printf "%.1f", kb * 1024 / 1e6 }')
            [[ $(verdict "$wall_ratio <= 1.5") == met ]] || wall_ok=no
            [[ $(verdict "$cpu_ratio <= 3") == met ]] || cpu_ok=no
            [[ $(verdict "$peak_mb < 64") == met ]] || memory_ok=no
            echo "| $(with_commas "$records") records | $b | $(megabytes "${size_of[$key]}") MB" \
                "| $(seconds "${split_wall[$b/$key]}") s | $(seconds "${split_cpu[$b/$key]}") s" \
                "| $(seconds "${floor_wall[$key]}") s | $(seconds "${floor_cpu[$key]}") s" \
                "| $wall_ratio | $cpu_ratio | $peak_mb MB |"
        done
    done
    echo
    # The growth is held against the floor's, timed in the same turns: the
    # disk's write-back does not grow in step with the log, so the floor's
    # own time for twice the log ranges from 1.8 to 2.5 times here.
    for b in "${builds[@]}"; do
        growth=$(ratio "${split_wall[$b/$shape/$large]}" "${split_wall[$b/$shape/$small]}")
        floor_growth=$(ratio "${floor_wall[$shape/$large]}" "${floor_wall[$shape/$small]}")
        relative=$(ratio "$growth" "$floor_growth")
        [[ $(verdict "$relative <= 1.1") == met ]] || growth_ok=no
        echo "Time for $(with_commas "$large") records / time for $(with_commas "$small"), $b: $growth" \
            "(the floor's: $floor_growth; $relative times the floor's)."
    done
    echo
    echo "| Browse's line count | Scanner | Size | line count | \`cat LOG > /dev/null\` | ratio |"
    echo "|---|---|---:|---:|---:|---:|"
    for records in "${sizes[@]}"; do
        key=$shape/$records
        for b in "${builds[@]}"; do
            count_ratio=$(ratio "${count_wall[$b/$key]}" "${cat_wall[$key]}")
            [[ $(verdict "$count_ratio <= 1.2") == met ]] || count_ok=no
            echo "| $(with_commas "$records") records | $b | $(megabytes "${size_of[$key]}") MB" \
                "| $(seconds "${count_wall[$b/$key]}") s | $(seconds "${cat_wall[$key]}") s" \
                "| $count_ratio |"
        done
    done
done
echo
echo "Bar: wall ratio at most 1.5: $wall_ok; CPU ratio at most 3: $cpu_ok;" \
    "peak memory under 64 MB: $memory_ok; growth within 1.1x the floor's: $growth_ok;" \
    "line count within 1.2x cat: $count_ok." | sed 's/yes/met/g; s/: no/: MISSED/g'
