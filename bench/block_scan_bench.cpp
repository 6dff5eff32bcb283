// Micro benchmarks of the block scanner, side by side on every path that
// this CPU and this build run: a reader's scan of records in 1 MiB blocks,
// the copy of each record as one line, and Browse's count of line ends, on
// logs of one field a line (LF, and CR LF) and one record a line (CR LF).
// Bytes per second are those of the log.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/block_scan.h"
#include "engine/line_count.h"
#include "engine/one_line.h"

namespace {

using brevlan::ScanPath;

constexpr std::size_t kBlock = 1 << 20;

std::string PathName(ScanPath path) {
    return path == ScanPath::kVector ? "vector" : "avx2";
}

// The line layouts of the logs.
enum class Shape : std::uint8_t {
    kFields,  // one field a line with LF, the end mark on a line of its own, an empty line after
    kCrLfFields,  // one field a line with CR LF, the end mark on a line of its own
    kRecords,     // one record a line with CR LF
};

std::string ShapeName(Shape shape) {
    switch (shape) {
        case Shape::kFields:
            return "fields";
        case Shape::kCrLfFields:
            return "crlf_fields";
        case Shape::kRecords:
            return "records";
    }
    return "?";
}

// What ends a record of the shape: its end mark and the line end after it.
std::string_view RecordEnd(Shape shape) {
    return shape == Shape::kFields ? "<EOR>\n\n" : "<EOR>\r\n";
}

// About 8 MiB of records of some 200 bytes of fields, in the layout of `shape`.
std::string MakeLog(Shape shape) {
    std::string log;
    std::uint64_t state = 1;
    const auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<unsigned>(state >> 33);
    };
    const char* const end = shape == Shape::kFields       ? "\n"
                            : shape == Shape::kCrLfFields ? "\r\n"
                                                          : " ";
    while (log.size() < 8 * kBlock) {
        std::string call = "Q";
        call += static_cast<char>('0' + next() % 10);
        for (unsigned n = 1 + next() % 3; n > 0; --n) {
            call += static_cast<char>('A' + next() % 26);
        }
        log += "<CALL:" + std::to_string(call.size()) + ">" + call + end;
        log += "<QSO_DATE:8>20240" + std::to_string(1 + next() % 9) + "15" + end;
        log += "<TIME_ON:6>1" + std::to_string(10000 + next() % 89999) + end;
        log += std::string("<BAND:3>20M") + end + "<MODE:3>SSB" + end + "<FREQ:6>14.205" + end;
        log += "<RST_SENT:2>59" + std::string(end) + "<RST_RCVD:2>57" + end;
        log += "<NAME:4>Anna" + std::string(end) + "<QTH:6>Berlin" + end;
        log += "<GRIDSQUARE:4>JO62" + std::string(end) + "<COMMENT:12>tnx fer QSO!" + end;
        log += RecordEnd(shape);
    }
    return log;
}

const std::string& Log(Shape shape) {
    static const std::string fields = MakeLog(Shape::kFields);
    static const std::string crlf_fields = MakeLog(Shape::kCrLfFields);
    static const std::string records = MakeLog(Shape::kRecords);
    return shape == Shape::kFields ? fields : shape == Shape::kCrLfFields ? crlf_fields : records;
}

// The records of each block, found as a reader's pass finds them, their CALL
// tags looked for.
void ScanRecords(benchmark::State& state, ScanPath path, Shape shape) {
    const std::string& log = Log(shape);
    brevlan::BlockScanner scanner(path);
    for (auto _ : state) {
        std::size_t records = 0;
        for (std::size_t at = 0; at < log.size(); at += kBlock) {
            scanner.Reset(std::string_view(log).substr(at, kBlock));
            const std::string_view block = scanner.Block();
            for (std::size_t from = 0; from < block.size();) {
                const brevlan::RecordScan record = scanner.ScanRecord(from);
                benchmark::DoNotOptimize(record.call_tag);
                if (!record.broken) {
                    break;  // a reader reads the rest with the next block
                }
                from = record.end + 1;
                from += block[record.end] == '\r' && from < block.size() && block[from] == '\n';
                ++records;
            }
        }
        benchmark::DoNotOptimize(records);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
}

// Every record copied as one line, as the output pass writes it.
void CopyRecords(benchmark::State& state, ScanPath path, Shape shape) {
    const std::string& log = Log(shape);
    std::vector<std::string_view> records;
    const std::string_view mark = RecordEnd(shape);
    for (std::size_t from = 0, end = 0; (end = log.find(mark, from)) != std::string::npos;
         from = end + mark.size()) {
        records.push_back(std::string_view(log).substr(from, end + 5 - from));
    }
    std::vector<char> out(4096);
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const std::string_view record : records) {
            bytes += brevlan::CopyAsOneLine(path, record, out.data(), out.size());
        }
        benchmark::DoNotOptimize(bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
}

// Browse's count of line ends over the whole log.
void CountLineEnds(benchmark::State& state, ScanPath path, Shape shape) {
    const std::string& log = Log(shape);
    for (auto _ : state) {
        brevlan::LineEndCount count;
        for (std::size_t at = 0; at < log.size(); at += 4 * kBlock) {
            brevlan::CountLineEnds(path, log.data() + at, std::min(4 * kBlock, log.size() - at),
                                   count);
        }
        benchmark::DoNotOptimize(count.ends);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
}

}  // namespace

int main(int argc, char** argv) {
    for (const Shape shape : {Shape::kFields, Shape::kCrLfFields, Shape::kRecords}) {
        for (const ScanPath path : brevlan::UsableScanPaths()) {
            const std::string name = ShapeName(shape) + "/" + PathName(path);
            benchmark::RegisterBenchmark(("ScanRecords/" + name).c_str(), ScanRecords, path, shape);
            benchmark::RegisterBenchmark(("CopyRecords/" + name).c_str(), CopyRecords, path, shape);
            benchmark::RegisterBenchmark(("CountLineEnds/" + name).c_str(), CountLineEnds, path,
                                         shape);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
