#!/usr/bin/env bash
# Times brevlan-split on generated logs of 1,000,000 and 2,000,000 records
# against the I/O floor of the same file, then runs the call-list micro
# benchmark.
#
# The I/O floor of a log is `cat LOG LOG > /dev/null` (the two reading
# passes) plus `cat LOG > OUT` (writing as much as the two outputs hold).
# Every figure is the median of BENCH_RUNS runs (5 unless set) with a warm
# page cache; brevlan-split and the floor take turns, with a `sync` before
# each timed run so that neither pays for the other's write-back.
#
# Builds in build-bench/ under the repository (CMake preset bench, Release);
# the logs and the outputs go to a temporary folder that is removed at the end
# (kept when BENCH_KEEP=1).
#
# Usage: bench/run_bench.sh [> table.md]
# Progress, each run's figures and the micro benchmark go to standard error;
# standard output gets only the summary table, ready for the README.
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$repo/build-bench  # the preset's build folder
runs=${BENCH_RUNS:-5}
sizes=(1000000 2000000)

say() { printf '%s\n' "$*" >&2; }
die() {
    say "run_bench.sh: $*"
    exit 1
}

[[ $runs =~ ^[1-9][0-9]*$ ]] || die "BENCH_RUNS must be a positive number"

if [[ ! -x /usr/bin/time ]]; then
    if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null; then
        say "installing the Debian package 'time' for /usr/bin/time"
        apt-get install -y --no-install-recommends time >&2 ||
            { apt-get update >&2 && apt-get install -y --no-install-recommends time >&2; }
    fi
    [[ -x /usr/bin/time ]] || die "needs /usr/bin/time (Debian package 'time')"
fi

# --- build -------------------------------------------------------------------
(
    cd "$repo"  # where CMakePresets.json is
    cmake --preset bench
    cmake --build --preset bench --target brevlan-split brevlan_gen_log brevlan_call_list_bench \
        -j "$(nproc)"
) >&2

find_binary() {
    find "$build" -type f -name "$1" -perm -u+x -print -quit
}
split=$(find_binary brevlan-split)
gen=$(find_binary brevlan_gen_log)
micro=$(find_binary brevlan_call_list_bench)
[[ -n $split && -n $gen && -n $micro ]] || die "a benchmark program was not built"

work=$(mktemp -d "${TMPDIR:-/tmp}/brevlan-bench.XXXXXX")
if [[ ${BENCH_KEEP:-0} == 1 ]]; then
    say "logs and outputs are kept in $work"
else
    trap 'rm -rf "$work"' EXIT
fi

# --- timing ------------------------------------------------------------------
# shellcheck source=bench/timing.sh
source "$repo/bench/timing.sh"

# One run of brevlan-split: sets split_us (wall clock), split_cpu_us (user
# and system time) and split_kb (peak resident set).
run_split() {
    local log=$1 t0 t1 usage
    t0=$(now_us)
    /usr/bin/time -f '%M %U %S' -o "$work/usage" "$split" "$log" >"$work/split.out" \
        2>"$work/split.err" || die "brevlan-split $log failed: $(cat "$work/split.err")"
    t1=$(now_us)
    split_us=$((t1 - t0))
    usage=$(tail -n 1 "$work/usage")
    split_kb=${usage%% *}
    split_cpu_us=$(awk -v u="$usage" 'BEGIN { split(u, f, " "); printf "%d", (f[2] + f[3]) * 1e6 }')
}

# One run of the I/O floor: sets floor_us.
run_floor() {
    local log=$1 t0 t1
    t0=$(now_us)
    cat "$log" "$log" >/dev/null
    cat "$log" >"$work/floor.out"
    t1=$(now_us)
    floor_us=$((t1 - t0))
}

megabytes() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1e6 }'; }
with_commas() { printf '%s' "$1" | sed ':a; s/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/; ta'; }

say "load average before the runs: $(cut -d ' ' -f 1-3 /proc/loadavg)"
declare -A size_of split_median cpu_median floor_median peak_kb
for records in "${sizes[@]}"; do
    log=$work/log_$records.adi
    say "generating $records records"
    "$gen" "$records" "$log"
    size_of[$records]=$(stat -c %s "$log")

    # Warm the page cache, and check the tool's answer once, untimed.
    cat "$log" >/dev/null
    "$split" "$log" >"$work/split.out" || die "brevlan-split $log failed"
    say "brevlan-split on $(with_commas "$records") records ($(megabytes "${size_of[$records]}") MB):"
    sed 's/^/    /' "$work/split.out" >&2
    run_floor "$log"

    split_times=()
    cpu_times=()
    floor_times=()
    max_kb=0
    for ((i = 1; i <= runs; i++)); do
        sync
        run_split "$log"
        sync
        run_floor "$log"
        split_times+=("$split_us")
        cpu_times+=("$split_cpu_us")
        floor_times+=("$floor_us")
        if ((split_kb > max_kb)); then
            max_kb=$split_kb
        fi
        say "    run $i: brevlan-split $(seconds "$split_us") s" \
            "(CPU $(seconds "$split_cpu_us") s), $split_kb KiB;" \
            "I/O floor $(seconds "$floor_us") s"
    done
    split_median[$records]=$(median "${split_times[@]}")
    cpu_median[$records]=$(median "${cpu_times[@]}")
    floor_median[$records]=$(median "${floor_times[@]}")
    peak_kb[$records]=$max_kb
    rm -f "$log" "$work"/log_"$records"_* "$work/floor.out"
done

# --- micro benchmark ---------------------------------------------------------
say ""
say "call-list micro benchmark:"
"$micro" >&2

# --- summary -----------------------------------------------------------------
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
mem=$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
compiler=$(awk -F= '/^CMAKE_CXX_COMPILER:/ { print $2 }' "$build/CMakeCache.txt")
compiler_version=$("$compiler" --version | head -n 1)

small=${sizes[0]}
large=${sizes[1]}
growth=$(awk -v a="${split_median[$large]}" -v b="${split_median[$small]}" \
    'BEGIN { printf "%.2f", a / b }')

verdict() { if awk "BEGIN { exit !($1) }"; then echo met; else echo MISSED; fi; }
ratio_ok=yes
memory_ok=yes

echo
echo "Machine: $(nproc) CPUs ($cpu), $mem RAM; $compiler_version, Release build."
echo "Median of $runs runs, warm page cache; I/O floor = \`cat LOG LOG > /dev/null\` + \`cat LOG > OUT\`;"
echo "ratio = brevlan-split's wall-clock time / the floor's; load average at the end: $(cut -d ' ' -f 1-3 /proc/loadavg)."
echo
echo "| Log | Size | brevlan-split | its CPU time | I/O floor | Ratio | Peak memory |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for records in "${sizes[@]}"; do
    ratio=$(awk -v a="${split_median[$records]}" -v b="${floor_median[$records]}" \
        'BEGIN { printf "%.2f", a / b }')
    peak_mb=$(awk -v kb="${peak_kb[$records]}" 'BEGIN { printf "%.1f", kb * 1024 / 1e6 }')
    [[ $(verdict "$ratio <= 3") == met ]] || ratio_ok=no
    [[ $(verdict "$peak_mb < 100") == met ]] || memory_ok=no
    echo "| $(with_commas "$records") records | $(megabytes "${size_of[$records]}") MB" \
        "| $(seconds "${split_median[$records]}") s | $(seconds "${cpu_median[$records]}") s" \
        "| $(seconds "${floor_median[$records]}") s" \
        "| $ratio | $peak_mb MB |"
done
echo
echo "Time for $(with_commas "$large") records / time for $(with_commas "$small"): $growth"
echo
echo "Bar: ratio at most 3: $([[ $ratio_ok == yes ]] && echo met || echo MISSED);" \
    "peak memory under 100 MB: $([[ $memory_ok == yes ]] && echo met || echo MISSED);" \
    "growth within 2.2x: $(verdict "$growth <= 2.2")."
