# Shell helpers shared by the benchmark scripts; sourced, not run.

# Microseconds since the epoch, without starting a process.
now_us() {
    local t=${EPOCHREALTIME//[.,]/}
    echo $((10#$t))
}

# Median of the numbers given.
median() {
    printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 }
        END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Microseconds as seconds with three decimals.
seconds() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1e6 }'; }
