#!/usr/bin/env bash
# run_fuzz.sh TARGET SECONDS [BINARY]
#
# Runs one fuzz target for SECONDS, starting from the corpus committed in
# fuzz/corpus/TARGET, and prints how many inputs it made and how many a
# second. What the run learns goes to a working corpus beside the binary (the
# committed inputs are never changed), libFuzzer's own output to
# fuzz-logs/TARGET.log beside it; an input that makes the target fail is kept
# in fuzz-artifacts/TARGET/ beside the binary, and the script exits non-zero.
# Without BINARY the target is taken from build-fuzz/. CTest runs it for each
# fuzz target of the fuzz build (fuzz/CMakeLists.txt).
#
#   fuzz/run_fuzz.sh fuzz_whole_run 3600        # a long run
#   fuzz/run_fuzz.sh fuzz_log_reader 20          # a bounded one
set -euo pipefail

if (($# < 2)); then
    echo "usage: $0 TARGET SECONDS [BINARY]" >&2
    exit 2
fi
target="$1"
seconds="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
binary="${3:-$here/../build-fuzz/fuzz/$target}"
if [[ ! -x "$binary" ]]; then
    echo "$0: no fuzz target at $binary (build it with scripts/sanitize_and_fuzz.sh)" >&2
    exit 2
fi

work="$(dirname "$binary")/fuzz-work/$target"
artifacts="$(dirname "$binary")/fuzz-artifacts/$target"
log="$(dirname "$binary")/fuzz-logs/$target.log"
mkdir -p "$work" "$artifacts" "$(dirname "$log")"

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:strict_string_checks=1:check_initialization_order=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:abort_on_error=1:print_stacktrace=1}"

status=0
"$binary" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$work" "$here/corpus/$target" >"$log" 2>&1 || status=$?
if ((status != 0)); then
    tail -n 60 "$log" >&2
    echo "$0: $target failed; the input is in $artifacts/, the whole output in $log" >&2
    ls -l "$artifacts" >&2 || true
    exit "$status"
fi
# libFuzzer's final statistics: "stat::number_of_executed_units: N" and
# "stat::average_exec_per_sec: N".
stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -n 1; }
echo "$target: $(stat number_of_executed_units) inputs in $seconds s," \
    "$(stat average_exec_per_sec) a second"
