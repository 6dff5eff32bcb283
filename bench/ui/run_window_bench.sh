#!/usr/bin/env bash
# Start in the real window beside brevlan-split, on the same generated log of
# 1,000,000 records (bench/gen_log), in the same run.
#
# The window's figure is the time from the click on Start to its summary box,
# under Qt's offscreen platform (brevlan_window_bench); brevlan-split's is its
# wall-clock time. Both read the same log with a warm page cache, take turns,
# and each timed run follows a `sync`, so that neither pays for the other's
# write-back. Every figure is the median of BENCH_RUNS runs (5 unless set).
# Also reported: the longest time without a repaint of the window during
# Start (the worst of all runs). The bars: the window within 1.25 times the
# command's time, no gap longer than 100 ms.
#
# Builds in build-bench/ under the repository, or in the folder BENCH_BUILD
# names, as CMake preset bench defines the build (Release, with the window).
# Usage: bench/ui/run_window_bench.sh [> table.md]
# Each run's figures go to standard error, the summary table to standard output.
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${BENCH_BUILD:-$repo/build-bench}
runs=${BENCH_RUNS:-5}
records=${BENCH_RECORDS:-1000000}

say() { printf '%s\n' "$*" >&2; }
die() {
    say "run_window_bench.sh: $*"
    exit 1
}
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "BENCH_RUNS must be a positive number"

(cd "$repo" && cmake --preset bench -B "$build") >&2
cmake --build "$build" --target brevlan-split brevlan_gen_log brevlan_window_bench \
    -j "$(nproc)" >&2

find_binary() { find "$build" -type f -name "$1" -perm -u+x -print -quit; }
split=$(find_binary brevlan-split)
gen=$(find_binary brevlan_gen_log)
window=$(find_binary brevlan_window_bench)
[[ -n $split && -n $gen && -n $window ]] || die "a benchmark program was not built"

work=$(mktemp -d "${TMPDIR:-/tmp}/brevlan-window-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work

# shellcheck source=bench/timing.sh
source "$repo/bench/timing.sh"
field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"; }

log=$work/log.adi
say "generating $records records"
"$gen" "$records" "$log"
size=$(stat -c %s "$log")
cat "$log" >/dev/null
"$split" "$log" >/dev/null || die "brevlan-split $log failed"
"$window" "$log" >/dev/null || die "brevlan_window_bench $log failed"

split_times=()
window_times=()
worst_gap=0
for ((i = 1; i <= runs; i++)); do
    sync
    t0=$(now_us)
    "$split" "$log" >/dev/null || die "brevlan-split $log failed"
    t1=$(now_us)
    split_us=$((t1 - t0))
    sync
    line=$("$window" "$log") || die "brevlan_window_bench $log failed"
    start_us=$(awk -v s="$(field start_s "$line")" 'BEGIN { printf "%d", s * 1e6 }')
    gap=$(field max_gap_ms "$line")
    split_times+=("$split_us")
    window_times+=("$start_us")
    worst_gap=$(awk -v a="$worst_gap" -v b="$gap" 'BEGIN { print (b > a) ? b : a }')
    say "run $i: brevlan-split $(seconds "$split_us") s; window Start $(seconds "$start_us") s," \
        "longest time without a repaint $gap ms, $(field paints "$line") repaints"
done

split_median=$(median "${split_times[@]}")
window_median=$(median "${window_times[@]}")
ratio=$(awk -v a="$window_median" -v b="$split_median" 'BEGIN { printf "%.2f", a / b }')
verdict() { if awk "BEGIN { exit !($1) }"; then echo met; else echo MISSED; fi; }
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)

echo
echo "Machine: $(nproc) CPUs ($cpu); Release build; Qt $(qtpaths6 --qt-version 2>/dev/null || echo 6)," \
    "offscreen platform. Log: $records records, $(awk -v b="$size" 'BEGIN { printf "%.1f", b / 1e6 }') MB."
echo "Median of $runs runs each, taking turns, warm page cache, \`sync\` before every run."
echo
echo "| | Time | Ratio to brevlan-split |"
echo "|---|---:|---:|"
echo "| brevlan-split | $(seconds "$split_median") s | 1.00 |"
echo "| Start in the window | $(seconds "$window_median") s | $ratio |"
echo
echo "Longest time without a repaint during Start, worst of all runs: $worst_gap ms."
echo
echo "Bars: window within 1.25x of brevlan-split: $(verdict "$ratio <= 1.25");" \
    "no gap over 100 ms: $(verdict "$worst_gap <= 100")."
