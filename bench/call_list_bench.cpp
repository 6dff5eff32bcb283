// Micro benchmarks of the call census on some 300,000 random calls: the census
// pattern as a whole, the single operations, and the memory per entry.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/call_census.h"

namespace {

using brevlan::CallCensus;
using brevlan::CallKey;
using brevlan::CallList;
using brevlan::RecordSet;

constexpr std::size_t kCalls = 300000;

// Distinct calls of the usual shape: a prefix of one or two letters and a
// digit, a suffix of one to three letters, now and then "/P" or a country
// prefix in front.
const std::vector<std::string>& Calls() {
    static const std::vector<std::string> calls = [] {
        std::mt19937 rng(42);
        const auto letter = [&] { return static_cast<char>('A' + rng() % 26); };
        std::unordered_set<std::string> seen;
        std::vector<std::string> result;
        while (result.size() < kCalls) {
            std::string call;
            if (rng() % 20 == 0) {
                call += letter();
                call += letter();
                call += '/';
            }
            call += letter();
            if (rng() % 2 == 0) {
                call += letter();
            }
            call += static_cast<char>('0' + rng() % 10);
            for (auto n = 1 + rng() % 3; n > 0; --n) {
                call += letter();
            }
            if (rng() % 20 == 0) {
                call += "/P";
            }
            if (seen.insert(call).second) {
                result.push_back(call);
            }
        }
        return result;
    }();
    return calls;
}

// The calls of a log's records: half of the calls once, the others two to
// five times, shuffled.
const std::vector<std::string>& Records() {
    static const std::vector<std::string> records = [] {
        std::mt19937 rng(7);
        std::vector<std::string> result;
        for (const std::string& call : Calls()) {
            const unsigned times = rng() % 2 == 0 ? 1 : 2 + rng() % 4;
            result.insert(result.end(), times, call);
        }
        std::shuffle(result.begin(), result.end(), rng);
        return result;
    }();
    return records;
}

// A census of every record's call.
void Take(CallCensus& census) {
    for (const std::string& call : Records()) {
        census.Tally(call);
    }
}

void BM_Census(benchmark::State& state) {
    const std::vector<std::string>& records = Records();
    CallCensus census;
    for (auto _ : state) {
        census.Clear();
        for (const std::string& call : records) {
            census.Tally(call);
        }
        benchmark::DoNotOptimize(census.OneQso().Count());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records.size()));
    state.counters["records"] = static_cast<double>(records.size());
    state.counters["one"] = census.OneQso().Count();
    state.counters["multi"] = census.MultiQso().Count();
}
BENCHMARK(BM_Census)->Unit(benchmark::kMillisecond);

// As the passes go. The census (`split` 0): the records in batches of 16,
// each call's key found and its slot prefetched before the batch's calls are
// tallied. The split (`split` 1): the set of one-QSO records made, and asked
// about every record in turn.
void BM_Pass(benchmark::State& state) {
    const std::vector<std::string>& records = Records();
    const bool split = state.range(0) != 0;
    constexpr std::size_t kBatch = 16;
    CallCensus census;
    if (split) {
        Take(census);
    }
    std::int64_t one_qso = 0;
    for (auto _ : state) {
        if (split) {
            const RecordSet one_qso_records = census.OneQsoRecords();
            for (std::uint64_t i = 0; i < records.size(); ++i) {
                one_qso += one_qso_records.Holds(i) ? 1 : 0;
            }
        } else {
            census.Clear();
            for (std::size_t from = 0; from < records.size(); from += kBatch) {
                const std::size_t count = std::min(kBatch, records.size() - from);
                CallKey keys[kBatch];
                for (std::size_t i = 0; i < count; ++i) {
                    keys[i] = CallKey(records[from + i]);
                    census.Prefetch(keys[i]);
                }
                for (std::size_t i = 0; i < count; ++i) {
                    census.Tally(keys[i]);
                }
            }
        }
        benchmark::DoNotOptimize(one_qso);
        benchmark::DoNotOptimize(census.OneQsoCount());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records.size()));
}
BENCHMARK(BM_Pass)->ArgName("split")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// What a list view asks for: 40 rows from a random place.
void BM_AtRows(benchmark::State& state) {
    CallCensus census;
    Take(census);
    const CallList& list = census.OneQso();
    std::mt19937 rng(9);
    for (auto _ : state) {
        const auto top =
            static_cast<std::int32_t>(rng() % static_cast<unsigned>(list.Count() - 40));
        for (std::int32_t row = top; row < top + 40; ++row) {
            benchmark::DoNotOptimize(list.At(row).data());
        }
    }
    state.SetItemsProcessed(state.iterations() * 40);
}
BENCHMARK(BM_AtRows);

// The heap in use and the memory mapped beside it: the allocator maps the
// census's large tables on their own, which the heap's figures leave out.
std::size_t MemoryInUse() {
    const struct mallinfo2 info = mallinfo2();
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    const auto mapped = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // The whole address space, with the heap's arena counted as the part of
    // it in use.
    return mapped - info.arena + info.uordblks;
}

// Memory of a finished census, per call in its lists.
void BM_CensusMemory(benchmark::State& state) {
    Records();  // made before the count starts
    double per_entry = 0;
    for (auto _ : state) {
        const std::size_t before = MemoryInUse();
        CallCensus census;
        Take(census);
        per_entry = static_cast<double>(MemoryInUse() - before) /
                    static_cast<double>(census.OneQso().Count() + census.MultiQso().Count());
    }
    state.counters["bytes_per_entry"] = per_entry;
}
BENCHMARK(BM_CensusMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
