#include "log_splitter.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

#include "ascii.h"
#include "background_task.h"
#include "io_error.h"
#include "large_memory.h"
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

// The split is shared only for a log whose records are all shorter.
constexpr std::size_t kMostSharedRecord = std::size_t{1} << 20;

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
                    handle(batch[i], reader_.keys[i]);
                } else {
                    handle(batch[i]);
                }
            }
        }
    } while (!source_.AtEnd());
}

namespace {

// Tells the records of the one-QSO calls by their places (CallCensus::
// OneQsoPlaces), for records met in the order of the log from a given place on.
class OneQsoRecords {
  public:
    OneQsoRecords(CallCensus::Places places, std::uint64_t from)
        : places_(places),
          next_(static_cast<std::size_t>(
              std::partition_point(
                  places.begin(), places.end(),
                  [&](const CallCensus::FirstRecord& first) { return first.place < from; }) -
              places.begin())) {}

    // Whether the record at `place`, after those asked about before, is one.
    bool Holds(std::uint64_t place) {
        while (next_ < places_.size() && places_[next_] < place) {
            ++next_;  // none such in a log as the census read it
        }
        if (next_ < places_.size() && places_[next_] == place) {
            ++next_;
            return true;
        }
        return false;
    }

  private:
    CallCensus::Places places_;
    std::size_t next_;  // the first place at `from` or after it, then the next to meet
};

}  // namespace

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

    // After Finish: the calls, the longest record's text, where the part
    // ends, and the log as it is now.
    const LaterCalls& Calls() const { return calls_; }
    std::size_t Longest() const { return longest_; }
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
                longest_ = std::max(longest_, batch[i].text.size());
                if (batch[i].end_of_record) {
                    calls_.Tally(reader_.keys[i], batch[i].place);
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
    std::size_t longest_ = 0;
    std::atomic<bool> abandon_ = false;
    std::atomic<std::int64_t> lines_ = 0;
    std::atomic<std::uint64_t> bytes_ = 0;
    BackgroundTask task_;  // last: it ends before the members it uses
};

namespace {

// Which piece of a shared split may write to the outputs: each in its turn,
// in the order of the log, so that the outputs are written as by one reader.
class PieceTurns {
  public:
    // Waits until piece `piece` may write; false when the turns were called
    // off first. `progress`, where given, is told ReportIdle every 10 ms
    // meanwhile.
    bool Await(std::size_t piece, ProgressSink* progress) {
        constexpr auto kIdleInterval = std::chrono::milliseconds(10);
        std::unique_lock lock(mutex_);
        const auto ready = [&] { return off_ || turn_.load() == piece; };
        while (!ready()) {
            if (progress == nullptr) {
                changed_.wait(lock, ready);
            } else if (!changed_.wait_for(lock, kIdleInterval, ready)) {
                lock.unlock();
                progress->ReportIdle();
                lock.lock();
            }
        }
        return !off_;
    }
    // Whether piece `piece` may write now, without waiting.
    bool Holds(std::size_t piece) const { return turn_.load(std::memory_order_acquire) == piece; }
    // Piece `piece`, whose turn it is, has written all of its records.
    void Pass(std::size_t piece) {
        const std::lock_guard lock(mutex_);
        turn_.store(piece + 1, std::memory_order_release);
        changed_.notify_all();
    }
    // Ends every wait, now and to come.
    void CallOff() {
        const std::lock_guard lock(mutex_);
        off_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<std::size_t> turn_ = 0;
    bool off_ = false;
};

// Records made one line each, as an output holds them, kept for their turn.
class PendingText {
  public:
    explicit PendingText(ScanPath path) : path_(path) {}

    void Add(const LogRecord& record) {
        const std::size_t most = record.text.size() + 3;
        if (most > bytes_.size() - size_) {
            Grow(most);
        }
        size_ += OutputFile::FormatRecord(path_, record.text, record.lines, bytes_.get() + size_);
    }
    std::string_view Text() const { return {bytes_.get(), size_}; }
    std::size_t Size() const { return size_; }
    void Clear() { size_ = 0; }

  private:
    void Grow(std::size_t room) {
        // A piece's records take about as many bytes as the piece: they come
        // in one large page at first rather than in a page fault per small one.
        const std::size_t capacity = std::max({bytes_.size() * 2, size_ + room, kLargePage});
        LargeBuffer larger(capacity);
        if (size_ > 0) {
            std::memcpy(larger.get(), bytes_.get(), size_);
        }
        bytes_ = std::move(larger);
    }

    ScanPath path_;
    LargeBuffer bytes_;
    std::size_t size_ = 0;
};

}  // namespace

// The split of the records after a log's header, read in pieces by this
// thread and a second one in turn: this one reads the pieces 0, 2, 4 ...,
// the other 1, 3, 5 .... Piece k is meant to begin `step` * k bytes after the
// header; it begins at the first record that starts there or after it
// (SkipToRecordStart), piece 0 right after the header, and ends where the
// next begins or at the end of the log as the census read it. Each piece
// writes its records to the outputs in its turn, so that they get them in
// the order of the log; a piece read before its turn keeps what it has made
// of its records until then, up to a limit, and then waits for its turn.
class LogSplitter::SharedSplit {
  public:
    SharedSplit(LogSplitter& splitter, OutputFile& one, OutputFile& multi, std::uint64_t step,
                CallCensus::Places one_qso_places)
        : splitter_(splitter),
          one_(one),
          multi_(multi),
          one_qso_places_(one_qso_places),
          header_end_(splitter.source_.BytesConsumed()),
          log_end_(splitter.census_bytes_),
          step_(step),
          pending_limit_(std::max<std::uint64_t>(step, kMinPending)),
          mine_(splitter.files_, splitter.source_.Name()),
          other_(splitter.files_, splitter.source_.Name()) {}
    ~SharedSplit() {
        turns_.CallOff();
        task_.Join();
    }
    SharedSplit(const SharedSplit&) = delete;
    SharedSplit& operator=(const SharedSplit&) = delete;

    // Starts the second thread. Throws std::system_error when none can be made.
    void Start() {
        task_.Start([this] {
            try {
                if (!Pieces(other_, 1, nullptr)) {
                    turns_.CallOff();
                }
            } catch (...) {
                turns_.CallOff();
                throw;
            }
        });
    }

    // Reads this thread's pieces and waits for the other's; `line_count`,
    // the lines of the header, is counted on through every record, and
    // `progress` told of it as the pieces are read. Returns the number of
    // records written to the multi-QSO output. Throws IoError,
    // LogChangedError, or InterruptedError when a stop is asked for.
    std::int64_t Run(ProgressSink& progress, std::int64_t& line_count) {
        mine_.lines = line_count;
        reported_ = line_count;
        if (!Pieces(mine_, 0, &progress)) {
            task_.Wait(progress);  // rethrows what the other thread failed with
            splitter_.CheckForStop();
            throw LogChangedError();  // no other reason to call the turns off
        }
        task_.Wait(progress);
        line_count = mine_.lines + other_.lines;
        if (line_count != reported_) {
            progress.ReportProgress(line_count, true);
        }
        return mine_.multi_qso_records + other_.multi_qso_records;
    }

    // The bytes of the log after the header that both threads have read.
    std::uint64_t Bytes() const {
        return mine_.bytes.load(std::memory_order_relaxed) +
               other_.bytes.load(std::memory_order_relaxed);
    }

  private:
    static constexpr std::uint64_t kMinPending = std::uint64_t{1} << 20;
    static constexpr std::size_t kProbeBlock = 4096;

    // What one thread reads with and has read.
    struct Side {
        Side(FileLayer& files, const std::string& name) : log(files), probe(files, kProbeBlock) {
            log.Assign(name);
            probe.Assign(name);
        }
        SourceLog log;    // the pieces
        SourceLog probe;  // where the next piece begins
        RecordReader reader;
        PendingText one_pending{BestScanPath()};
        PendingText multi_pending{BestScanPath()};
        std::int64_t lines = 0;  // of its pieces so far (with the header's, for this thread's)
        std::int64_t multi_qso_records = 0;
        std::uint64_t done_bytes = 0;              // of its pieces read whole
        std::atomic<std::uint64_t> bytes = 0;      // of its pieces read so far
        std::atomic<std::int64_t> done_lines = 0;  // of its pieces written
    };

    // Where piece `piece` is meant to begin; the log's end for one past it.
    std::uint64_t PieceFrom(std::size_t piece) const {
        const std::uint64_t rest = log_end_ - header_end_;
        return piece == 0             ? header_end_
               : step_ > rest / piece ? log_end_
                                      : header_end_ + step_ * piece;
    }

    // Where the piece meant to begin at `from` begins: the log's end when it
    // begins at none.
    std::uint64_t PieceStart(SourceLog& log, std::uint64_t from) const {
        if (from >= log_end_) {
            return log_end_;
        }
        log.OpenAt(from);
        log.EndAt(log_end_);
        const std::uint64_t start = SkipToRecordStart(log) ? from + log.BytesConsumed() : log_end_;
        log.Close();
        return start;
    }

    // Reads and writes the pieces from `first` on, every second one, until
    // one ends at the log's end; false when the turns were called off.
    bool Pieces(Side& side, std::size_t first, ProgressSink* progress) {
        for (std::size_t piece = first;; piece += 2) {
            const std::uint64_t end = PieceStart(side.probe, PieceFrom(piece + 1));
            if (!Piece(side, piece, end, progress)) {
                return false;
            }
            if (end == log_end_) {
                return true;
            }
        }
    }

    // Reads piece `piece`, which ends at `end`, and writes its records in its turn.
    bool Piece(Side& side, std::size_t piece, std::uint64_t end, ProgressSink* progress) {
        const std::uint64_t from = PieceFrom(piece);
        if (from < end) {
            SourceLog& log = side.log;
            log.OpenAt(from);
            log.EndAt(end);
            // A piece after the first begins at a record's start; where none
            // starts before `end`, it has none.
            if (piece == 0 || SkipToRecordStart(log)) {
                if (!Records(side, piece, progress)) {
                    return false;
                }
            }
            // The piece must have read up to the next, in the log as the
            // census found it.
            if (from + log.BytesConsumed() != end ||
                !log.OpenFileInfo().SameStateAs(splitter_.census_state_)) {
                throw LogChangedError();
            }
            log.Close();
            side.done_bytes += end - from;
            side.bytes.store(side.done_bytes, std::memory_order_relaxed);
        }
        if (!turns_.Holds(piece) && !turns_.Await(piece, progress)) {
            return false;
        }
        WritePending(side);
        side.done_lines.store(side.lines, std::memory_order_relaxed);
        turns_.Pass(piece);
        return true;
    }

    // Reads the records of a piece from where `side.log` stands to its end.
    bool Records(Side& side, std::size_t piece, ProgressSink* progress) {
        SourceLog& log = side.log;
        OneQsoRecords one_qso_records(one_qso_places_, PieceFrom(piece));
        bool holds_turn = turns_.Holds(piece);
        while (!log.AtEnd()) {
            if (progress != nullptr) {
                splitter_.CheckForStop();
            } else if (splitter_.stop_ != nullptr &&
                       splitter_.stop_->load(std::memory_order_relaxed) != 0) {
                return false;  // this thread sees the stop as well
            }
            side.reader.NextRecords(log);
            if (!holds_turn &&
                (turns_.Holds(piece) ||
                 side.one_pending.Size() + side.multi_pending.Size() >= pending_limit_)) {
                if (!turns_.Await(piece, progress)) {
                    return false;
                }
                WritePending(side);
                holds_turn = true;
            }
            const RecordBatch& batch = side.reader.batch;
            for (std::size_t i = 0; i < batch.Size(); ++i) {
                const LogRecord& record = batch[i];
                side.lines += static_cast<std::int64_t>(record.lines);
                if (progress != nullptr) {
                    // This thread's lines and those of the other's pieces written.
                    reported_ = side.lines + other_.done_lines.load(std::memory_order_relaxed);
                    progress->ReportProgress(reported_, true);
                }
                if (!record.end_of_record) {
                    continue;
                }
                const bool one_qso = one_qso_records.Holds(record.place);
                side.multi_qso_records += one_qso ? 0 : 1;
                if (holds_turn) {
                    (one_qso ? one_ : multi_).WriteRecord(record.text, record.lines);
                } else {
                    (one_qso ? side.one_pending : side.multi_pending).Add(record);
                }
            }
            side.bytes.store(side.done_bytes + log.BytesConsumed(), std::memory_order_relaxed);
        }
        return true;
    }

    void WritePending(Side& side) {
        one_.WriteText(side.one_pending.Text());
        multi_.WriteText(side.multi_pending.Text());
        side.one_pending.Clear();
        side.multi_pending.Clear();
    }

    LogSplitter& splitter_;
    OutputFile& one_;
    OutputFile& multi_;
    const CallCensus::Places one_qso_places_;
    const std::uint64_t header_end_;
    const std::uint64_t log_end_;
    const std::uint64_t step_;
    const std::uint64_t pending_limit_;
    std::int64_t reported_ = 0;  // the line count told to progress last
    PieceTurns turns_;
    Side mine_;
    Side other_;
    BackgroundTask task_;  // last: it ends before the members it uses
};

PassSharing PassSharing::ForThisMachine() {
    return {};
}

std::uint64_t LogSplitter::BytesRead() const {
    return source_.BytesConsumed() + (later_ != nullptr ? later_->Bytes() : 0) +
           (shared_split_ != nullptr ? shared_split_->Bytes() : 0);
}

std::unique_ptr<LogSplitter::SharedSplit> LogSplitter::StartSharedSplit(
    OutputFile& one, OutputFile& multi, CallCensus::Places one_qso_places) {
    const std::uint64_t header_end = source_.BytesConsumed();
    // Each thread holds a whole record at a time, and looks for where its
    // next piece begins through a record or two: a log with a longer record
    // is read by this thread alone, which holds no more than one.
    if (sharing_.min_bytes == 0 || sharing_.split_step == 0 ||
        census_longest_ >= kMostSharedRecord || census_bytes_ <= header_end ||
        census_bytes_ - header_end < sharing_.min_bytes ||
        !source_.IsCached(header_end, census_bytes_ - header_end)) {
        return nullptr;
    }
    auto shared =
        std::make_unique<SharedSplit>(*this, one, multi, sharing_.split_step, one_qso_places);
    try {
        shared->Start();
    } catch (const std::system_error&) {
        return nullptr;  // this thread reads alone
    }
    return shared;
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
    census_longest_ = 0;
    const auto tally = [this](const LogRecord& record, const CallKey& call) {
        census_longest_ = std::max(census_longest_, record.text.size());
        census_.Tally(call, record.place);
    };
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
    if (took_later) {
        census_longest_ = std::max(census_longest_, later->Longest());
    }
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
        const CallCensus::Places one_qso_places = census_.OneQsoPlaces();
        if (const std::unique_ptr<SharedSplit> shared =
                StartSharedSplit(one, multi, one_qso_places)) {
            shared_split_ = shared.get();
            try {
                multi_qso_records = shared->Run(progress, line_count);
            } catch (...) {
                shared_split_ = nullptr;
                throw;
            }
            shared_split_ = nullptr;
            CheckLogUnchanged();
        } else {
            OneQsoRecords one_qso_records(one_qso_places, 0);
            ForEachRecord<false>(progress, line_count, [&](const LogRecord& record) {
                const bool one_qso = one_qso_records.Holds(record.place);
                multi_qso_records += one_qso ? 0 : 1;
                (one_qso ? one : multi).WriteRecord(record.text, record.lines);
            });
            // The split must have read the very bytes that the census read.
            CheckLogUnchanged();
            if (source_.BytesConsumed() != census_bytes_) {
                throw LogChangedError();
            }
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
