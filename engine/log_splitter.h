#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "call_list.h"
#include "file_layer.h"
#include "source_log.h"

namespace brevlan {

// Told after every line that a pass reads. `line_count` is the number of
// lines read so far in the pass (1 for the first); `pump` says whether the
// caller may handle its pending events here. Called once per line, so an
// implementation must be cheap and decide itself how often to do real work.
class ProgressSink {
  public:
    virtual ~ProgressSink() = default;
    virtual void ReportProgress(std::int64_t line_count, bool pump) = 0;
    // Told between the steps that close and move the outputs, which read no
    // line but can take a while on a slow disk; the caller may handle events.
    virtual void ReportIdle() {}
};

// A sink that ignores every report.
class NoProgress final : public ProgressSink {
  public:
    void ReportProgress(std::int64_t, bool) override {}
};

// Files the call of one record: a call seen for the first time goes into the
// one-QSO list; at its second record it moves to the end of the multi-QSO
// list; later records change nothing.
void TallyCall(std::string_view call, CallList& one_qso, CallList& multi_qso);

// The output name for a base name: `marker` inserted before the last four
// characters ("FIELD.ADI" -> "FIELD_1QSO.ADI"), or at the start of a base
// name of four characters or fewer.
std::string MakeOutputName(std::string_view base_name, std::string_view marker);

inline constexpr std::string_view kOneQsoMarker = "_1QSO";
inline constexpr std::string_view kMultiQsoMarker = "_multi";

// The report of a finished run: four lines, separated by LF, that name both
// outputs with their ASCII letters upper-cased.
std::string SummaryText(std::int64_t one_qso_calls, std::string_view one_qso_name,
                        std::int64_t multi_qso_records, std::string_view multi_qso_name);

// What the split pass produced.
struct SplitResult {
    // False when the log ended while its header lines were being copied
    // (it changed after the census); the outputs then hold the header lines.
    bool completed = false;
    // The number of records written to the multi-QSO output.
    std::int64_t multi_qso_records = 0;
};

// The state of one splitting job: the source log, the record being
// assembled and the two call lists. The window and the command each own one.
class LogSplitter {
  public:
    explicit LogSplitter(FileLayer& files = SystemFiles());

    SourceLog& Source() { return source_; }
    const CallList& OneQso() const { return one_qso_; }
    const CallList& MultiQso() const { return multi_qso_; }

    // The header check on the source log, opened anew at its first byte.
    // True when the header was found and a line follows it; the log then
    // stands after the header. Throws IoError.
    bool OpenAndScanHeader();

    // Pass 1: empties both lists, then tallies the call of every record after
    // the header. The log must stand right after a passed header check.
    // Throws IoError or ListFullError.
    void TakeCensus(ProgressSink& progress);

    // Pass 2: reopens the source log, copies its header lines to both outputs
    // and writes every record, as one line, to the one-QSO output when its
    // call is in the one-QSO list and to the multi-QSO output otherwise.
    //
    // The outputs are written to temporary files beside them and moved over
    // their names only when both are complete; on any failure the files that
    // bore the output names stay as they were. An output name that denotes
    // the source log's own file is refused with error 32, an existing output
    // that is a folder or may not be written with error 5, before anything
    // is created. All three files are closed on return. Throws IoError.
    SplitResult WriteSplit(const std::string& one_qso_name, const std::string& multi_qso_name,
                           ProgressSink& progress);

  private:
    // Reads one line of a record loop onto the record text; true when the
    // line holds the end-of-record mark, so that the record is complete.
    bool ReadRecordLine(ProgressSink& progress, std::int64_t line_count);

    FileLayer& files_;
    SourceLog source_;
    std::string record_text_;
    CallList one_qso_{CallList::Kind::kSorted};
    CallList multi_qso_{CallList::Kind::kUnsorted};
};

}  // namespace brevlan
