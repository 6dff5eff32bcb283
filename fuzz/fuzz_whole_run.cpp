// A whole run on an arbitrary log, in a folder in memory (with or without
// files without a name and hard links, with or without old outputs): the
// header check, the census and the split, then the properties that every run
// must have.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/log_splitter.h"
#include "engine/log_text.h"
#include "require.h"
#include "support/memory_folder.h"
#include "support/split_model.h"

namespace {

using brevlan::fuzz::Require;

// Checks that each pass's line counts grow at every report, that the census may
// always pump and that the split's first `quiet` reports (the header) do not
// let the caller pump its events.
class CheckedProgress final : public brevlan::RunObserver {
  public:
    explicit CheckedProgress(std::int64_t quiet) : quiet_(quiet) {}
    void PassBegins(brevlan::Pass pass, const brevlan::LogSplitter&, std::uint64_t) override {
        pass_ = pass;
        count_ = 0;
    }
    void PassEnds(brevlan::Pass pass) override {
        (pass == brevlan::Pass::kCensus ? census_lines_ : split_lines_) = count_;
    }
    void ReportProgress(std::int64_t line_count, bool pump) override {
        Require(line_count > count_, "the line counts do not grow");
        count_ = line_count;
        const std::int64_t quiet = pass_ == brevlan::Pass::kCensus ? 0 : quiet_;
        Require(pump == (line_count > quiet), "pump is wrong for a line");
    }
    std::int64_t CensusLines() const { return census_lines_; }
    std::int64_t SplitLines() const { return split_lines_; }

  private:
    std::int64_t quiet_;
    brevlan::Pass pass_ = brevlan::Pass::kCensus;
    std::int64_t count_ = 0;
    std::int64_t census_lines_ = -1;
    std::int64_t split_lines_ = -1;
};

// The lines of an output, each of which must end with CR LF and hold no other
// CR or LF.
std::vector<std::string> OutputLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t end = bytes.find_first_of("\r\n", pos);
        Require(end != std::string::npos, "an output does not end with CR LF");
        Require(bytes.compare(end, 2, "\r\n") == 0, "an output line does not end with CR LF");
        lines.push_back(bytes.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool old_outputs = (data[0] & 1) != 0;
    const bool like_fat = (data[0] & 2) != 0;
    // A quarter of the runs read the log 8 bytes at a time, so that nearly
    // every line crosses a read.
    const bool small_blocks = (data[0] & 12) == 12;
    // A quarter share the split out in pieces of 16 to 256 bytes, so that
    // pieces start and end at records of every kind.
    const bool in_pieces = (data[0] & 48) == 48;
    const std::uint64_t piece_bytes = std::uint64_t{16} << ((data[0] >> 6) & 3) * 2;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    // A folder in memory: the engine's own files are covered on real file
    // systems by the fault tests, and here every input costs no system call.
    brevlan::test::MemoryFolder dir(like_fat, small_blocks ? 8 : 512);
    const std::string log = "field.adi";
    const std::string one = brevlan::MakeOutputName(log, brevlan::kOneQsoMarker);
    const std::string multi = brevlan::MakeOutputName(log, brevlan::kMultiQsoMarker);
    dir.Put(log, bytes);
    if (old_outputs) {
        dir.Put(one, "old one-QSO output\r\n");
        dir.Put(multi, "old multi-QSO output\r\n");
    }
    const std::vector<std::string> names_before = dir.Names();
    const brevlan::test::ModelRun model = brevlan::test::ModelSplit(bytes);
    const auto header_lines = static_cast<std::int64_t>(model.header_lines.size());
    const auto all_lines = static_cast<std::int64_t>(brevlan::test::ModelLines(bytes).size());

    brevlan::LogSplitter splitter(dir);
    splitter.ShareSplit(in_pieces ? brevlan::SplitSharing{3, piece_bytes}
                                  : brevlan::SplitSharing{1, 0});
    splitter.Source().Assign(log);
    CheckedProgress progress(header_lines);
    const brevlan::RunReport report = splitter.Run(one, multi, progress);
    Require(report.header_ok == model.header_ok, "the header check gave the wrong answer");
    Require(!splitter.Source().IsOpen() && dir.AllClosed(), "a file was left open");
    if (!report.header_ok) {
        Require(dir.Names() == names_before, "a failed header check changed the folder");
        return 0;
    }
    Require(progress.CensusLines() == all_lines - header_lines,
            "the census read another number of lines");
    Require(progress.SplitLines() == all_lines, "the split read another number of lines");

    Require(dir.Get(one) != nullptr && dir.Get(multi) != nullptr, "an output is missing");
    const std::string one_bytes = *dir.Get(one);
    const std::string multi_bytes = *dir.Get(multi);
    const std::vector<std::string> one_lines = OutputLines(one_bytes);
    const std::vector<std::string> multi_lines = OutputLines(multi_bytes);

    // Both begin with the same header lines.
    const auto header_count = model.header_lines.size();
    Require(one_lines.size() >= header_count && multi_lines.size() >= header_count,
            "an output is shorter than the header");
    for (std::size_t i = 0; i < header_count; ++i) {
        Require(one_lines[i] == model.header_lines[i] && multi_lines[i] == model.header_lines[i],
                "an output's header lines differ from the log's");
    }

    // Every complete record is written once, in source order, to the output
    // that the count of its call decides.
    std::size_t next_one = header_count;
    std::size_t next_multi = header_count;
    for (std::size_t r = 0; r < model.records.size(); ++r) {
        const std::string& record = model.records[r];
        if (model.to_one_qso[r]) {
            Require(next_one < one_lines.size() && one_lines[next_one++] == record,
                    "a record is missing from the one-QSO output or out of order");
        } else {
            Require(next_multi < multi_lines.size() && multi_lines[next_multi++] == record,
                    "a record is missing from the multi-QSO output or out of order");
        }
    }
    Require(next_one == one_lines.size() && next_multi == multi_lines.size(),
            "an output holds lines that are no record of the log");

    // The summary's counts are those of the files.
    Require(splitter.OneQsoCount() == splitter.OneQso().Count(),
            "the one-QSO count differs from its list");
    Require(splitter.OneQso().Count() == static_cast<std::int32_t>(one_lines.size() - header_count),
            "the one-QSO count does not match the one-QSO output");
    Require(
        report.multi_qso_records == static_cast<std::int64_t>(multi_lines.size() - header_count),
        "the multi-QSO record count does not match the multi-QSO output");

    // The census is the one the rules give, and so are the outputs.
    std::vector<std::string> one_list;
    std::vector<std::string> multi_list;
    for (std::int32_t i = 0; i < splitter.OneQso().Count(); ++i) {
        one_list.emplace_back(splitter.OneQso().At(i));
    }
    for (std::int32_t i = 0; i < splitter.MultiQso().Count(); ++i) {
        multi_list.emplace_back(splitter.MultiQso().At(i));
    }
    Require(one_list == model.one_qso, "the one-QSO list differs from the rules");
    Require(multi_list == model.multi_qso, "the multi-QSO list differs from the rules");
    Require(one_bytes == model.one_qso_output && multi_bytes == model.multi_qso_output,
            "an output differs from the rules");

    // Nothing else is left in the folder, and the log is as it was.
    Require(
        dir.Names() == std::vector<std::string>({"field.adi", "field_1QSO.adi", "field_multi.adi"}),
        "the folder holds other files after the run");
    Require(*dir.Get(log) == bytes, "the log changed");
    return 0;
}
