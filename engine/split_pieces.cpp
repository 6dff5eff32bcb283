#include "split_pieces.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "io_error.h"
#include "one_line.h"
#include "scan_path.h"
#include "source_log.h"
#include "stop_signals.h"

namespace brevlan {

namespace {

// Three workers took the least wall-clock time on the benchmarks' machine,
// where four took 5 % more CPU time for no less wall-clock time: the writes,
// which take their turns, bound the split then.
constexpr std::size_t kMostWorkers = 3;
// A piece's lines for both outputs are held until their turn: 1 MiB of log
// keeps that about 1 MiB a worker, and the turns frequent.
constexpr std::uint64_t kPieceBytes = std::uint64_t{1024} * 1024;
// How long the calling thread waits for a piece's lines to be written before
// it lets its caller handle events all the same.
constexpr auto kIdleReport = std::chrono::milliseconds(5);

constexpr std::size_t kNoPiece = std::numeric_limits<std::size_t>::max();

// A piece's lines for one output, in memory that grows as the piece needs.
class PieceLines {
  public:
    void Clear() { used_ = 0; }
    void Add(ScanPath path, std::string_view text, std::size_t lines) {
        const std::size_t most = text.size() + 3;  // a space, the text and CR LF
        if (most > capacity_ - used_) {
            Grow(used_ + most);
        }
        used_ += FormatRecord(path, text, lines, data_.get() + used_, capacity_ - used_);
    }
    std::string_view Text() const { return {data_.get(), used_}; }
    std::size_t Size() const { return used_; }

  private:
    void Grow(std::size_t least) {
        const std::size_t capacity = std::max({least, 2 * capacity_, std::size_t{64} * 1024});
        auto larger = std::make_unique_for_overwrite<char[]>(capacity);
        if (used_ > 0) {
            std::memcpy(larger.get(), data_.get(), used_);
        }
        data_ = std::move(larger);
        capacity_ = capacity;
    }

    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
};

// Thrown where a worker gives its piece up after another has failed.
struct Abandoned {};

// What the workers and the calling thread share.
class Split {
  public:
    explicit Split(const PieceSplit& job)
        : job_(job), most_lines_held_(static_cast<std::size_t>(2 * job.piece_bytes)) {}

    // Takes pieces until none is left or a worker has failed.
    void Work() noexcept;

    // Until every worker is done, tells `progress` the lines written.
    void Report(ProgressSink& progress, std::int64_t lines_before);
    // Makes the workers stop at their next turn or piece, as after a failure.
    void Abandon() { Fail(0, nullptr); }

    void Started() {
        const std::lock_guard lock(mutex_);
        ++running_;
    }
    void NotStarted() {
        const std::lock_guard lock(mutex_);
        --running_;
    }
    // Throws the error of the earliest piece that failed.
    void ThrowFailure() const {
        if (error_) {
            std::rethrow_exception(error_);
        }
    }
    std::int64_t MultiQsoRecords() const { return multi_qso_records_; }

  private:
    // Reads a piece's records with `log` and formats them into `one` and
    // `multi`, writing those held beyond most_lines_held_ in their turn;
    // returns the records that went to `multi`.
    std::int64_t FormatPiece(std::size_t piece, SourceLog& log, PieceLines& one, PieceLines& multi);
    // Waits until the pieces before `piece` are written to `out`, as
    // `written` counts them, and writes `lines` to it, which `ends_turn`
    // makes the last of the piece's; false, with nothing written, when a
    // worker has failed.
    bool WriteInTurn(std::size_t piece, PieceLines& lines, OutputFile& out, std::size_t& written,
                     bool ends_turn);
    void Fail(std::size_t piece, std::exception_ptr error);

    const PieceSplit& job_;
    // A worker holds up to this much of a piece's lines for an output before
    // it waits for its turn and writes them: more than a piece of the
    // sharing's size makes, so that only the longer pieces of a log with more
    // than PieceMarks::kMostMarks of them wait in the middle.
    const std::size_t most_lines_held_;
    std::atomic<std::size_t> next_piece_{0};

    std::mutex mutex_;
    std::condition_variable turn_;   // a piece was written, or a worker failed
    std::condition_variable done_;   // a worker is done
    std::size_t one_written_ = 0;    // pieces written to the one-QSO output
    std::size_t multi_written_ = 0;  // and to the multi-QSO output
    std::size_t running_ = 0;        // workers started and not done
    bool failed_ = false;
    std::size_t failed_piece_ = kNoPiece;
    std::exception_ptr error_;
    std::int64_t multi_qso_records_ = 0;
};

std::int64_t Split::FormatPiece(std::size_t piece, SourceLog& log, PieceLines& one,
                                PieceLines& multi) {
    const std::vector<PieceMark>& marks = job_.marks;
    const bool last = piece + 1 == marks.size();
    log.ReadPiece(marks[piece].offset,
                  last ? std::numeric_limits<std::uint64_t>::max() : marks[piece + 1].offset);
    one.Clear();
    multi.Clear();
    const ScanPath path = BestScanPath();
    std::uint64_t record = marks[piece].records;  // as the census numbered them
    std::int64_t multi_qso_records = 0;
    RecordBatch batch;
    while (!log.AtEnd()) {
        ThrowIfStopped(job_.stop);
        log.ReadRecords(batch, kRecordsPerRead, false);
        for (std::size_t i = 0; i < batch.Size(); ++i) {
            const LogRecord& found = batch[i];
            if (!found.end_of_record) {
                // The lines after the last record, which belong to none;
                // a piece before the last ends where a record does.
                if (!last) {
                    throw LogChangedError();
                }
                continue;
            }
            const bool one_qso = job_.one_qso_records.Holds(record++);
            multi_qso_records += one_qso ? 0 : 1;
            PieceLines& lines = one_qso ? one : multi;
            lines.Add(path, found.text, found.lines);
            if (lines.Size() > most_lines_held_ &&
                !(one_qso ? WriteInTurn(piece, one, job_.one_qso, one_written_, false)
                          : WriteInTurn(piece, multi, job_.multi_qso, multi_written_, false))) {
                throw Abandoned{};
            }
        }
    }
    // The piece must hold the very records that the census found in it.
    const std::uint64_t records = last ? job_.one_qso_records.Size() : marks[piece + 1].records;
    const std::uint64_t end = last ? job_.census_bytes : marks[piece + 1].offset;
    if (record != records || log.BytesConsumed() != end) {
        throw LogChangedError();
    }
    return multi_qso_records;
}

bool Split::WriteInTurn(std::size_t piece, PieceLines& lines, OutputFile& out, std::size_t& written,
                        bool ends_turn) {
    {
        std::unique_lock lock(mutex_);
        turn_.wait(lock, [&] { return failed_ || written == piece; });
        if (failed_) {
            return false;
        }
    }
    out.WriteText(lines.Text());  // no other worker writes to `out` before this one's turn ends
    lines.Clear();
    if (ends_turn) {
        {
            const std::lock_guard lock(mutex_);
            ++written;
        }
        turn_.notify_all();
    }
    return true;
}

void Split::Fail(std::size_t piece, std::exception_ptr error) {
    {
        const std::lock_guard lock(mutex_);
        failed_ = true;
        if (error && piece < failed_piece_) {
            failed_piece_ = piece;
            error_ = std::move(error);
        }
    }
    turn_.notify_all();
}

void Split::Work() noexcept {
    std::size_t piece = 0;  // a failure to open the log ranks first
    std::int64_t multi_qso_records = 0;
    try {
        SourceLog log(job_.files);
        log.Assign(job_.log_name);
        log.Open();
        if (!log.OpenFileInfo().SameStateAs(job_.log_state)) {
            throw LogChangedError();
        }
        PieceLines one;
        PieceLines multi;
        for (;;) {
            piece = next_piece_.fetch_add(1, std::memory_order_relaxed);
            if (piece >= job_.marks.size()) {
                break;
            }
            multi_qso_records += FormatPiece(piece, log, one, multi);
            if (!WriteInTurn(piece, one, job_.one_qso, one_written_, true) ||
                !WriteInTurn(piece, multi, job_.multi_qso, multi_written_, true)) {
                break;
            }
        }
        log.Close();
    } catch (const Abandoned&) {
        // the failure that made it give up is kept
    } catch (...) {
        Fail(piece, std::current_exception());
    }
    {
        const std::lock_guard lock(mutex_);
        multi_qso_records_ += multi_qso_records;
        --running_;
    }
    done_.notify_all();
}

void Split::Report(ProgressSink& progress, std::int64_t lines_before) {
    const std::vector<PieceMark>& marks = job_.marks;
    std::int64_t reported = 0;  // the lines before the first piece: none
    for (;;) {
        std::size_t written = 0;
        bool done = false;
        {
            std::unique_lock lock(mutex_);
            done_.wait_for(lock, kIdleReport, [this] { return running_ == 0; });
            written = std::min(one_written_, multi_written_);
            done = running_ == 0;
        }
        const std::int64_t lines =
            written < marks.size() ? marks[written].lines : job_.census_lines;
        if (lines > reported) {
            reported = lines;
            if (job_.bytes_written != nullptr) {
                *job_.bytes_written =
                    written < marks.size() ? marks[written].offset : job_.census_bytes;
            }
            progress.ReportProgress(lines_before + lines, true);
        }
        progress.ReportIdle();
        if (done) {
            return;
        }
    }
}

}  // namespace

SplitSharing SplitSharing::ForThisMachine() {
#ifdef BREVLAN_PLAIN_SPLIT
    return {1, kPieceBytes};  // the plain form that bench/compare_forms.sh measures
#else
    const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
    return {std::min(kMostWorkers, cores), kPieceBytes};
#endif
}

void PieceMarks::Start(std::uint64_t offset, std::uint64_t piece_bytes) {
    spacing_ = std::max<std::uint64_t>(piece_bytes, 1);
    marks_.assign(1, PieceMark{offset, 0, 0});
}

void PieceMarks::Add(const PieceMark& mark) {
    if (marks_.size() == kMostMarks) {
        // Every other mark goes, the first kept: the pieces between those
        // left are twice as long.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < marks_.size(); i += 2) {
            marks_[kept++] = marks_[i];
        }
        marks_.resize(kept);
        spacing_ *= 2;
        if (mark.offset - marks_.back().offset < spacing_) {
            return;
        }
    }
    marks_.push_back(mark);
}

std::optional<std::int64_t> PieceSplit::Run(std::size_t workers, ProgressSink& progress,
                                            std::int64_t lines_before) const {
    Split split(*this);
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (std::size_t i = 0; i < std::min(workers, marks.size()); ++i) {
        split.Started();
        try {
            threads.emplace_back([&split] { split.Work(); });
        } catch (const std::system_error&) {
            split.NotStarted();  // those started take all the pieces
            break;
        }
    }
    if (threads.empty()) {
        return std::nullopt;
    }
    try {
        split.Report(progress, lines_before);
    } catch (...) {
        split.Abandon();
        threads.clear();  // joins them
        throw;
    }
    threads.clear();
    split.ThrowFailure();
    return split.MultiQsoRecords();
}

}  // namespace brevlan
