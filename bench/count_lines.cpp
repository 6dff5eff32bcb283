// brevlan_count_lines LOG
//
// Counts the log's lines as Browse does for the progress range, and prints
// the count: the line count alone, for bench/run_bench.sh to time beside
// `cat LOG > /dev/null`.

#include <cstdio>
#include <exception>

#include "engine/line_count.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: brevlan_count_lines LOG\n", stderr);
        return 2;
    }
    try {
        std::printf("%lld\n", static_cast<long long>(brevlan::CountLines(argv[1])));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "brevlan_count_lines: %s\n", error.what());
        return 1;
    }
    return 0;
}
