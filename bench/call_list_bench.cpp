// Micro benchmarks of CallList on some 300,000 random calls: the census
// pattern as a whole, the single operations, and the memory per entry.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/call_list.h"
#include "engine/log_splitter.h"

namespace {

using brevlan::CallList;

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

CallList Filled(CallList::Kind kind) {
    CallList list(kind);
    for (const std::string& call : Calls()) {
        list.Add(call);
    }
    return list;
}

void BM_Census(benchmark::State& state) {
    const std::vector<std::string>& records = Records();
    CallList one(CallList::Kind::kSorted);
    CallList multi(CallList::Kind::kUnsorted);
    for (auto _ : state) {
        one.Clear();
        multi.Clear();
        for (const std::string& call : records) {
            TallyCall(call, one, multi);
        }
        benchmark::DoNotOptimize(one.Count());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records.size()));
    state.counters["records"] = static_cast<double>(records.size());
    state.counters["one"] = one.Count();
    state.counters["multi"] = multi.Count();
}
BENCHMARK(BM_Census)->Unit(benchmark::kMillisecond);

void BM_Add(benchmark::State& state) {
    const auto kind = static_cast<CallList::Kind>(state.range(0));
    for (auto _ : state) {
        CallList list = Filled(kind);
        benchmark::DoNotOptimize(list.Count());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCalls));
}
BENCHMARK(BM_Add)
    ->ArgName("unsorted")
    ->Arg(static_cast<int>(CallList::Kind::kSorted))
    ->Arg(static_cast<int>(CallList::Kind::kUnsorted))
    ->Unit(benchmark::kMillisecond);

// 65536 lookups of random calls: of calls in the list when `found`, else of
// texts that no list entry has (no call has a '#').
std::vector<std::string> Queries(bool found) {
    std::vector<std::string> queries;
    std::mt19937 rng(3);
    for (std::size_t i = 0; i < 65536; ++i) {
        std::string call = Calls()[rng() % kCalls];
        if (!found) {
            call += '#';
        }
        queries.push_back(std::move(call));
    }
    return queries;
}

// Lookups in a full list; range(1) is 1 for calls that are there, 0 for
// calls that are not.
void BM_IndexOf(benchmark::State& state) {
    const auto kind = static_cast<CallList::Kind>(state.range(0));
    const CallList list = Filled(kind);
    const std::vector<std::string> queries = Queries(state.range(1) != 0);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(list.IndexOf(queries[i++ & 65535]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IndexOf)->ArgNames({"unsorted", "found"})->ArgsProduct({{0, 1}, {0, 1}});

// Membership alone, as the census and the routing of records ask it; range(1)
// as for BM_IndexOf.
void BM_Contains(benchmark::State& state) {
    const auto kind = static_cast<CallList::Kind>(state.range(0));
    const CallList list = Filled(kind);
    const std::vector<std::string> queries = Queries(state.range(1) != 0);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(list.Contains(queries[i++ & 65535]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Contains)->ArgNames({"unsorted", "found"})->ArgsProduct({{0, 1}, {0, 1}});

void BM_Delete(benchmark::State& state) {
    const auto kind = static_cast<CallList::Kind>(state.range(0));
    std::mt19937 rng(5);
    for (auto _ : state) {
        state.PauseTiming();
        CallList list = Filled(kind);
        state.ResumeTiming();
        while (list.Count() > 0) {
            list.Delete(static_cast<std::int32_t>(rng() % static_cast<unsigned>(list.Count())));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCalls));
}
BENCHMARK(BM_Delete)
    ->ArgName("unsorted")
    ->Arg(static_cast<int>(CallList::Kind::kSorted))
    ->Arg(static_cast<int>(CallList::Kind::kUnsorted))
    ->Unit(benchmark::kMillisecond);

// What a list view asks for: 40 rows from a random place.
void BM_AtRows(benchmark::State& state) {
    const CallList list = Filled(CallList::Kind::kSorted);
    std::mt19937 rng(9);
    for (auto _ : state) {
        const auto top = static_cast<std::int32_t>(rng() % (kCalls - 40));
        for (std::int32_t row = top; row < top + 40; ++row) {
            benchmark::DoNotOptimize(list.At(row).data());
        }
    }
    state.SetItemsProcessed(state.iterations() * 40);
}
BENCHMARK(BM_AtRows);

std::size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Heap bytes per entry of a list of all the calls, and the bytes of text.
void BM_Memory(benchmark::State& state) {
    const auto kind = static_cast<CallList::Kind>(state.range(0));
    Calls();  // made before the count starts
    double per_entry = 0;
    for (auto _ : state) {
        const std::size_t before = HeapInUse();
        CallList list = Filled(kind);
        per_entry = static_cast<double>(HeapInUse() - before) / static_cast<double>(kCalls);
        benchmark::DoNotOptimize(list.Count());
    }
    double text = 0;
    for (const std::string& call : Calls()) {
        text += static_cast<double>(call.size());
    }
    state.counters["bytes_per_entry"] = per_entry;
    state.counters["text_per_entry"] = text / static_cast<double>(kCalls);
}
BENCHMARK(BM_Memory)
    ->ArgName("unsorted")
    ->Arg(static_cast<int>(CallList::Kind::kSorted))
    ->Arg(static_cast<int>(CallList::Kind::kUnsorted))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Heap bytes of both lists after a census, per entry left in them.
void BM_CensusMemory(benchmark::State& state) {
    Records();  // made before the count starts
    double per_entry = 0;
    for (auto _ : state) {
        const std::size_t before = HeapInUse();
        CallList one(CallList::Kind::kSorted);
        CallList multi(CallList::Kind::kUnsorted);
        for (const std::string& call : Records()) {
            TallyCall(call, one, multi);
        }
        per_entry = static_cast<double>(HeapInUse() - before) /
                    static_cast<double>(one.Count() + multi.Count());
    }
    state.counters["bytes_per_entry"] = per_entry;
}
BENCHMARK(BM_CensusMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
