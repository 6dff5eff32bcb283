#include "log_splitter.h"

#include <algorithm>
#include <optional>

#include "ascii.h"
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

void LogSplitter::RecordReader::NextRecords(SourceLog& log) {
    log.ReadRecords(batch, kRecordsPerRead, false);
}

void LogSplitter::RecordReader::Next(SourceLog& log, const CallCensus& census) {
    log.ReadRecords(batch, kRecordsPerRead);
    keys.resize(batch.Size());
    call_texts.resize(std::max(call_texts.size(), batch.Size()));
    for (std::size_t i = 0; i < batch.Size(); ++i) {
        longest = std::max(longest, batch[i].text.size());
        if (batch[i].end_of_record) {
            keys[i] = CallKey(CallOf(batch[i], call_texts[i]));
            census.Prefetch(keys[i]);
        }
    }
}

template <bool kCalls, typename Handle, typename BatchDone>
void LogSplitter::ForEachRecord(ProgressSink& progress, std::int64_t& line_count, Handle handle,
                                BatchDone batch_done) {
    do {
        ThrowIfStopped(stop_);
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
        batch_done();
    } while (!source_.AtEnd());
}

std::uint64_t LogSplitter::BytesRead() const {
    return reading_pieces_ ? pieces_read_ : source_.BytesConsumed();
}

void LogSplitter::TakeCensus(ProgressSink& progress) {
    census_.Clear();
    reader_.longest = 0;
    marks_.Start(source_.BytesConsumed(), sharing_.piece_bytes);
    std::int64_t line_count = 0;
    std::uint64_t records = 0;
    ForEachRecord<true>(
        progress, line_count,
        [&](const CallKey& call) {
            census_.Tally(call);
            ++records;
        },
        [&] {
            // Only whole records lie before a mark: the lines after the last
            // record end the log.
            const RecordBatch& batch = reader_.batch;
            if (batch[batch.Size() - 1].end_of_record) {
                marks_.Note(source_.BytesConsumed(), records, line_count);
            }
        });
    // A logger that appended a record while the census read would otherwise
    // have it split by a census that never saw it.
    CheckLogUnchanged();
    census_bytes_ = source_.BytesConsumed();
    census_lines_ = line_count;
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
            ThrowIfStopped(stop_);
        });
        if (!header_ok) {
            throw LogChangedError();
        }

        // Each complete record goes, as one line, to the output of its call,
        // straight from where it was read; the lines after the last one
        // belong to no record. A log of several pieces is shared out over
        // threads where they can be started; it is split here otherwise, and
        // so is a log with a record so long that each worker holding one
        // would take too much memory.
        const RecordSet one_qso_records = census_.OneQsoRecords();
        const std::vector<PieceMark>& marks = marks_.Marks();
        if (source_.BytesConsumed() != marks.front().offset) {
            throw LogChangedError();
        }
        std::optional<std::int64_t> shared;
        if (sharing_.workers > 1 && marks.size() > 1 && reader_.longest <= kLongestSharedRecord) {
            const PieceSplit pieces{
                files_,        source_.Name(), census_state_,   marks, sharing_.piece_bytes,
                census_bytes_, census_lines_,  one_qso_records, one,   multi,
                stop_,         &pieces_read_};
            pieces_read_ = source_.BytesConsumed();
            reading_pieces_ = true;
            try {
                shared = pieces.Run(sharing_.workers, progress, line_count);
            } catch (...) {
                reading_pieces_ = false;
                throw;
            }
            reading_pieces_ = false;
        }
        if (shared) {
            multi_qso_records = *shared;
        } else {
            std::uint64_t record_number = 0;  // as the census numbered them
            ForEachRecord<false>(
                progress, line_count,
                [&](const LogRecord& record) {
                    const bool one_qso = one_qso_records.Holds(record_number++);
                    multi_qso_records += one_qso ? 0 : 1;
                    (one_qso ? one : multi).WriteRecord(record.text, record.lines);
                },
                [] {});
            // The split must have read the very bytes that the census read.
            if (source_.BytesConsumed() != census_bytes_) {
                throw LogChangedError();
            }
        }
        CheckLogUnchanged();
        progress.ReportIdle();
        outputs.Finish(progress);
        // Making the outputs durable takes the longest; the log is looked at
        // once more after it, just before the outputs replace their names,
        // and this is the last moment at which a stop leaves all as it was.
        CheckLogUnchanged();
        ThrowIfStopped(stop_);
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
