#include "log_splitter.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "ascii.h"
#include "background_task.h"
#include "io_error.h"
#include "log_text.h"
#include "output_commit.h"
#include "stop_signals.h"

namespace brevlan {

std::string MakeOutputName(std::string_view base_name, std::string_view marker) {
    const std::size_t keep = base_name.size() > 4 ? base_name.size() - 4 : 0;
    std::string name;
    name.reserve(base_name.size() + marker.size());
    name.append(base_name.substr(0, keep));
    name.append(marker);
    name.append(base_name.substr(keep));
    return name;
}

std::string SummaryText(std::int64_t one_qso_calls, std::string_view one_qso_name,
                        std::int64_t multi_qso_records, std::string_view multi_qso_name) {
    return "Selection is finished!\n" + std::to_string(one_qso_calls) +
           " records with 1 QSO is saved in " + UpperAscii(one_qso_name) + " file.\n\n" +
           std::to_string(multi_qso_records) + " records with multiple QSOs are saved in " +
           UpperAscii(multi_qso_name) + " file.";
}

LogSplitter::LogSplitter(FileLayer& files) : files_(files), source_(files) {}

void LogSplitter::CheckForStop() const {
    if (stop_ != nullptr) {
        if (const int signal = stop_->load(std::memory_order_relaxed); signal != 0) {
            throw InterruptedError(signal);
        }
    }
}

void LogSplitter::CheckLogUnchanged() {
    if (!source_.OpenFileInfo().SameStateAs(census_state_)) {
        throw LogChangedError();
    }
}

void LogSplitter::OpenSource() {
    source_.Open();
    census_state_ = source_.OpenFileInfo();
}

bool LogSplitter::CheckHeader() {
    return ScanHeader(source_);
}

bool LogSplitter::OpenAndScanHeader() {
    OpenSource();
    return CheckHeader();
}

namespace {

// How many records a pass reads at once: enough for the lookups of their
// calls to wait for memory together, few enough for them to stay in the cache.
constexpr std::size_t kBatchRecords = 16;

// How much of a shared census the part before the later one reads: more than
// half, as it takes in the later part's calls once both are read.
constexpr std::uint64_t kFirstPartPercent = 55;

// Reads `log`, opened at some byte of its file, up to the first record that
// starts there or after it: through the first line from there on that holds
// "<EOR>", as every such line ends a record. The first line read may be the
// end of a longer one; as no mark holds a line end, it holds the mark only if
// the whole line does. False when the log ends before such a line. Throws
// IoError.
bool SkipToRecordStart(SourceLog& log) {
    LogLine line;
    while (!log.AtEnd()) {
        log.ReadLine(line);
        if (line.end_of_record) {
            return true;
        }
    }
    return false;
}

}  // namespace

void LogSplitter::RecordReader::NextRecords(SourceLog& log) {
    log.ReadRecords(batch, kBatchRecords, false);
}

template <typename Table>
void LogSplitter::RecordReader::Next(SourceLog& log, const Table& table) {
    log.ReadRecords(batch, kBatchRecords);
    keys.resize(batch.Size());
    call_texts.resize(std::max(call_texts.size(), batch.Size()));
    for (std::size_t i = 0; i < batch.Size(); ++i) {
        if (batch[i].end_of_record) {
            keys[i] = CallKey(CallOf(batch[i], call_texts[i]));
            table.Prefetch(keys[i]);
        }
    }
}

template <bool kCalls, typename Handle>
void LogSplitter::ForEachRecord(ProgressSink& progress, std::int64_t& line_count, Handle handle) {
    do {
        CheckForStop();
        if constexpr (kCalls) {
            reader_.Next(source_, census_);
        } else {
            reader_.NextRecords(source_);
        }
        const RecordBatch& batch = reader_.batch;
        for (std::size_t i = 0; i < batch.Size(); ++i) {
            line_count += static_cast<std::int64_t>(batch[i].lines);
            progress.ReportProgress(line_count, true);
            if (batch[i].end_of_record) {
                if constexpr (kCalls) {
                    handle(reader_.keys[i]);
                } else {
                    handle(batch[i]);
                }
            }
        }
    } while (!source_.AtEnd());
}

// The census of a log's later part, read on a thread of its own while the
// census reads the part before it. It begins at the first record that starts
// at a given byte or after it (SkipToRecordStart).
class LogSplitter::LaterPart {
  public:
    LaterPart(FileLayer& files, const std::string& name, std::uint64_t from,
              const std::atomic<int>* stop)
        : log_(files), from_(from), stop_(stop) {
        log_.Assign(name);
    }
    ~LaterPart() {
        Abandon();
        log_.CloseQuietly();
    }
    LaterPart(const LaterPart&) = delete;
    LaterPart& operator=(const LaterPart&) = delete;

    // Opens the log and reads it to the part's first record: false when the
    // log ends before one. Throws IoError.
    bool FindStart() {
        log_.OpenAt(from_);
        if (!SkipToRecordStart(log_)) {
            return false;
        }
        start_ = from_ + log_.BytesConsumed();
        return !log_.AtEnd();
    }
    // Where the part's first record starts.
    std::uint64_t Start() const { return start_; }

    // Starts its census. Throws std::system_error when no thread can be made.
    void StartCensus() {
        task_.Start([this] { TakeCensus(); });
    }
    // Waits for the census to end, telling `progress` ReportIdle every few
    // milliseconds meanwhile; rethrows what it failed with.
    void Finish(ProgressSink& progress) { task_.Wait(progress); }
    // Ends the census soon, and waits for it.
    void Abandon() noexcept {
        abandon_.store(true, std::memory_order_relaxed);
        task_.Join();
    }

    // While the census goes on: the lines and the bytes it has read of the part.
    std::int64_t Lines() const { return lines_.load(std::memory_order_relaxed); }
    std::uint64_t Bytes() const { return bytes_.load(std::memory_order_relaxed); }

    // After Finish: the calls, where the part ends, and the log as it is now.
    const LaterCalls& Calls() const { return calls_; }
    std::uint64_t End() const { return from_ + log_.BytesConsumed(); }
    FileInfo OpenFileInfo() { return log_.OpenFileInfo(); }

  private:
    void TakeCensus() {
        std::int64_t lines = 0;
        do {
            if (abandon_.load(std::memory_order_relaxed) ||
                (stop_ != nullptr && stop_->load(std::memory_order_relaxed) != 0)) {
                return;  // the census of the part before sees the stop as well
            }
            reader_.Next(log_, calls_);
            const RecordBatch& batch = reader_.batch;
            for (std::size_t i = 0; i < batch.Size(); ++i) {
                lines += static_cast<std::int64_t>(batch[i].lines);
                if (batch[i].end_of_record) {
                    calls_.Tally(reader_.keys[i]);
                }
            }
            lines_.store(lines, std::memory_order_relaxed);
            bytes_.store(from_ + log_.BytesConsumed() - start_, std::memory_order_relaxed);
        } while (!log_.AtEnd());
    }

    SourceLog log_;
    const std::uint64_t from_;
    const std::atomic<int>* stop_;
    std::uint64_t start_ = 0;
    RecordReader reader_;
    LaterCalls calls_;
    std::atomic<bool> abandon_ = false;
    std::atomic<std::int64_t> lines_ = 0;
    std::atomic<std::uint64_t> bytes_ = 0;
    BackgroundTask task_;  // last: it ends before the members it uses
};

PassSharing PassSharing::ForThisMachine() {
    return {};
}

std::uint64_t LogSplitter::BytesRead() const {
    return source_.BytesConsumed() + (later_ != nullptr ? later_->Bytes() : 0);
}

std::unique_ptr<LogSplitter::LaterPart> LogSplitter::StartLaterPart() {
    const std::uint64_t header_end = source_.BytesConsumed();
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(census_state_.size, 0));
    if (sharing_.min_bytes == 0 || !sharing_.census || size <= header_end ||
        size - header_end < sharing_.min_bytes) {
        return nullptr;
    }
    const std::uint64_t rest = size - header_end;
    const std::uint64_t from =
        header_end + (sharing_.later_from != 0 ? std::min(sharing_.later_from, rest)
                                               : rest / 100 * kFirstPartPercent);
    if (!source_.IsCached(from, size - from)) {
        return nullptr;
    }
    // Sharing only saves time: where the later part cannot be read so, the
    // census reads the whole log itself, and meets any failure there.
    try {
        auto later = std::make_unique<LaterPart>(files_, source_.Name(), from, stop_);
        if (!later->FindStart() || !source_.EndAt(later->Start())) {
            return nullptr;
        }
        try {
            later->StartCensus();
        } catch (...) {
            source_.EndAt(std::numeric_limits<std::uint64_t>::max());
            throw;
        }
        return later;
    } catch (const std::exception&) {
        return nullptr;
    }
}

void LogSplitter::TakeCensus(ProgressSink& progress) {
    census_.Clear();
    std::int64_t line_count = 0;
    const auto tally = [this](const CallKey& call) { census_.Tally(call); };
    const std::unique_ptr<LaterPart> later = StartLaterPart();
    bool took_later = false;
    if (!later) {
        ForEachRecord<true>(progress, line_count, tally);
    } else {
        later_ = later.get();
        try {
            // The count reported is that of the part before until both are
            // read: a Ctrl-Z in it would leave the later part's lines out.
            ForEachRecord<true>(progress, line_count, tally);
            // Otherwise a Ctrl-Z ended the log before its later part.
            took_later = source_.BytesConsumed() == later->Start();
            if (took_later) {
                later->Finish(progress);
                CheckForStop();
                census_.TallyLater(later->Calls(), progress);
                if (later->Lines() > 0) {
                    line_count += later->Lines();
                    progress.ReportProgress(line_count, true);
                }
                // The later part was read through a second opening of the log's name.
                if (!later->OpenFileInfo().SameStateAs(census_state_)) {
                    throw LogChangedError();
                }
            }
        } catch (...) {
            later_ = nullptr;
            throw;
        }
        later_ = nullptr;
    }
    // A logger that appended a record while the census read would otherwise
    // have it split by a census that never saw it.
    CheckLogUnchanged();
    census_bytes_ = took_later ? later->End() : source_.BytesConsumed();
}

std::int64_t LogSplitter::WriteSplit(const std::string& one_qso_name,
                                     const std::string& multi_qso_name, ProgressSink& progress) {
    std::int64_t multi_qso_records = 0;
    try {
        source_.Open();
        CheckLogUnchanged();
        OutputCommit outputs(files_, one_qso_name, multi_qso_name, census_state_);
        OutputFile& one = outputs.OneQso();
        OutputFile& multi = outputs.MultiQso();

        // The header lines go to both outputs. The census found a line after
        // them, so a log that ends here has changed.
        std::int64_t line_count = 0;
        const bool header_ok = ScanHeader(source_, [&](const std::string& line) {
            progress.ReportProgress(++line_count, false);
            one.WriteLine(line);
            multi.WriteLine(line);
            CheckForStop();
        });
        if (!header_ok) {
            throw LogChangedError();
        }

        // Each complete record goes, as one line, to the output of its call,
        // straight from where it was read; the lines after the last one
        // belong to no record.
        const CallCensus::RecordSet one_qso_records = census_.OneQsoRecords();
        std::uint64_t record_number = 0;  // as the census numbered them
        ForEachRecord<false>(progress, line_count, [&](const LogRecord& record) {
            const bool one_qso = one_qso_records.Holds(record_number++);
            multi_qso_records += one_qso ? 0 : 1;
            (one_qso ? one : multi).WriteRecord(record.text, record.lines);
        });
        // The split must have read the very bytes that the census read.
        CheckLogUnchanged();
        if (source_.BytesConsumed() != census_bytes_) {
            throw LogChangedError();
        }
        progress.ReportIdle();
        outputs.Finish(progress);
        // Making the outputs durable takes the longest; the log is looked at
        // once more after it, just before the outputs replace their names,
        // and this is the last moment at which a stop leaves all as it was.
        CheckLogUnchanged();
        CheckForStop();
        source_.Close();
        outputs.Commit(progress);
    } catch (...) {
        source_.CloseQuietly();
        throw;
    }
    return multi_qso_records;
}

RunReport LogSplitter::Run(const std::string& one_qso_name, const std::string& multi_qso_name,
                           RunObserver& observer) {
    RunReport report;
    try {
        report.header_ok = OpenAndScanHeader();
        if (!report.header_ok) {
            source_.Close();
            return report;
        }
        const auto log_size = static_cast<std::uint64_t>(census_state_.size);
        observer.PassBegins(Pass::kCensus, *this, log_size);
        TakeCensus(observer);
        observer.PassEnds(Pass::kCensus);
        source_.Close();
    } catch (...) {
        source_.CloseQuietly();
        throw;
    }
    observer.PassBegins(Pass::kSplit, *this, static_cast<std::uint64_t>(census_state_.size));
    report.multi_qso_records = WriteSplit(one_qso_name, multi_qso_name, observer);
    observer.PassEnds(Pass::kSplit);
    return report;
}

}  // namespace brevlan
