#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "call_census.h"
#include "file_layer.h"
#include "log_text.h"
#include "progress.h"
#include "source_log.h"
#include "split_pieces.h"

namespace brevlan {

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

// What a whole run found.
struct RunReport {
    // False when the log has no valid header; nothing else was done then.
    bool header_ok = false;
    // The number of records written to the multi-QSO output.
    std::int64_t multi_qso_records = 0;
};

// The two passes of a run, as a caller that shows them sees them.
enum class Pass { kCensus, kSplit };

class LogSplitter;

// A run's progress, and the start and end of each pass. A pass reads the
// log of `splitter` from its first byte (LogSplitter::BytesRead); the log was
// `log_size` bytes long when the run began. This one ignores them all.
class RunObserver : public ProgressSink {
  public:
    void ReportProgress(std::int64_t /*line_count*/, bool /*pump*/) override {}
    virtual void PassBegins(Pass /*pass*/, const LogSplitter& /*splitter*/,
                            std::uint64_t /*log_size*/) {}
    virtual void PassEnds(Pass /*pass*/) {}
};

// The state of one splitting job: the source log, the record being
// assembled and the two call lists. The window and the command each own one.
class LogSplitter {
  public:
    explicit LogSplitter(FileLayer& files = SystemFiles());

    SourceLog& Source() { return source_; }
    const CallList& OneQso() const { return census_.OneQso(); }
    const CallList& MultiQso() const { return census_.MultiQso(); }
    // The number of one-QSO calls, without sorting their list.
    std::int64_t OneQsoCount() const { return census_.OneQsoCount(); }

    // Makes a run end at its next line, with InterruptedError, once `caught`
    // holds a signal's number (see StopSignals).
    void WatchForStop(const std::atomic<int>* caught) { stop_ = caught; }
    // How the split shares the log out over threads (SplitSharing::ForThisMachine
    // unless set).
    void ShareSplit(const SplitSharing& sharing) { sharing_ = sharing; }
    // The bytes of the log that the pass under way has read so far.
    std::uint64_t BytesRead() const;

    // A whole run on the bound source log: the header check, the census, the
    // split. An output name that denotes the log or the other output, an
    // unusable output and every failed file operation raise IoError; a log
    // that changes while it is being split raises LogChangedError. Either
    // way, and when a stop is asked for, the files that bore the output
    // names keep what they had.
    RunReport Run(const std::string& one_qso_name, const std::string& multi_qso_name,
                  RunObserver& observer);

    // The header check on the source log, opened anew at its first byte.
    // True when the header was found and a line follows it; the log then
    // stands after the header, and what identifies it and its state is
    // noted for the census. Throws IoError.
    bool OpenAndScanHeader();
    // Its two steps, for Browse, which counts the log's lines between them:
    // the opening, and the header check of the log just opened.
    void OpenSource();
    bool CheckHeader();

    // Pass 1: empties both lists, then tallies the call of every record after
    // the header. The log must stand right after a passed header check. Throws
    // IoError, ListFullError, or LogChangedError when the log is no longer as
    // it was when it was opened.
    void TakeCensus(ProgressSink& progress);

    // Pass 2: reopens the source log, copies its header lines to both outputs
    // and writes every record, as one line, to the one-QSO output when its
    // call is in the one-QSO list and to the multi-QSO output otherwise;
    // returns the number of records written to the multi-QSO output. The
    // outputs replace their names only when both are complete (OutputCommit).
    // All three files are closed on return. Throws IoError, or
    // LogChangedError when the log is not the one the census read.
    std::int64_t WriteSplit(const std::string& one_qso_name, const std::string& multi_qso_name,
                            ProgressSink& progress);

  private:
    // Reads a pass's records to the log's end, a batch at a time; tells
    // `progress` the lines read, counted on in `line_count`, and hands each
    // complete record to `handle`: with kCalls, as the census needs them,
    // only its call's key, the calls of each batch prefetched in the census
    // before any is handled.
    // After each batch, `batch_done` is told.
    template <bool kCalls, typename Handle, typename BatchDone>
    void ForEachRecord(ProgressSink& progress, std::int64_t& line_count, Handle handle,
                       BatchDone batch_done);
    // Throws LogChangedError unless the open log is still as the census found it.
    void CheckLogUnchanged();

    // The records of a log read a batch at a time, each with its call's key.
    struct RecordReader {
        RecordBatch batch;                    // the records being handled
        std::vector<CallKey> keys;            // the key of each one's call, for those complete
        std::vector<std::string> call_texts;  // their calls, joined where a call needs it
        std::size_t longest = 0;              // the most bytes of a record read since it was set

        // Reads the next batch from `log` and finds the key of each complete
        // record's call once, for the lookups of the batch; `census` is asked
        // to bring the memory that they will look at into the cache, so that
        // they wait for memory together.
        void Next(SourceLog& log, const CallCensus& census);
        // Reads the next batch from `log`, without the calls.
        void NextRecords(SourceLog& log);
    };

    FileLayer& files_;
    SourceLog source_;
    RecordReader reader_;
    const std::atomic<int>* stop_ = nullptr;
    FileInfo census_state_;           // the log when the census opened it
    std::uint64_t census_bytes_ = 0;  // the bytes the census read
    std::int64_t census_lines_ = 0;   // the lines of its records
    SplitSharing sharing_ = SplitSharing::ForThisMachine();
    PieceMarks marks_;  // where the census found records to start, for the split's pieces
    // While the split is shared out, the pieces' workers read the log: the
    // bytes of those written stand for the bytes read.
    bool reading_pieces_ = false;
    std::uint64_t pieces_read_ = 0;
    CallCensus census_;
};

}  // namespace brevlan
