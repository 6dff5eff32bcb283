#include "log_splitter.h"

#include "io_error.h"
#include "log_text.h"
#include "output_commit.h"
#include "stop_signals.h"

namespace brevlan {

void TallyCall(std::string_view call, CallList& one_qso, CallList& multi_qso) {
    // Whether a call is in a list is asked of the hash index alone; only the
    // move at the second record needs the entry's position.
    if (multi_qso.Contains(call)) {
        return;
    }
    if (!one_qso.Contains(call)) {
        one_qso.Add(call);
        return;
    }
    one_qso.Delete(one_qso.IndexOf(call));
    multi_qso.Add(call);
}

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
    const auto upper = [](std::string_view name) {
        std::string text(name);
        for (char& c : text) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - ('a' - 'A'));
            }
        }
        return text;
    };
    return "Selection is finished!\n" + std::to_string(one_qso_calls) +
           " records with 1 QSO is saved in " + upper(one_qso_name) + " file.\n\n" +
           std::to_string(multi_qso_records) + " records with multiple QSOs are saved in " +
           upper(multi_qso_name) + " file.";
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

bool LogSplitter::ReadRecordLine(ProgressSink& progress, std::int64_t line_count) {
    CheckForStop();
    // The line is read straight onto the end of the record text, after its
    // space, rather than read apart and copied there.
    record_text_.push_back(' ');
    const std::size_t start = record_text_.size();
    source_.ReadLineInto(record_text_);
    progress.ReportProgress(line_count, true);
    return HasEndOfRecord(std::string_view(record_text_).substr(start));
}

bool LogSplitter::OpenAndScanHeader() {
    source_.Open();
    census_state_ = source_.OpenFileInfo();
    return ScanHeader(source_);
}

void LogSplitter::TakeCensus(ProgressSink& progress) {
    one_qso_.Clear();
    multi_qso_.Clear();
    record_text_.clear();
    std::int64_t line_count = 0;
    for (;;) {
        if (ReadRecordLine(progress, ++line_count)) {
            TallyCall(ExtractCall(record_text_), one_qso_, multi_qso_);
            record_text_.clear();
        }
        if (source_.AtEnd()) {
            break;
        }
    }
    record_text_.clear();
    // A logger that appended a record while the census read would otherwise
    // have it split by a census that never saw it.
    CheckLogUnchanged();
    census_bytes_ = source_.BytesConsumed();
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
        for (;;) {
            CheckForStop();
            source_.ReadLine();
            progress.ReportProgress(++line_count, false);
            const std::string& line = source_.CurrentLine();
            one.WriteLine(line);
            multi.WriteLine(line);
            if (source_.AtEnd()) {
                throw LogChangedError();
            }
            if (HasEndOfHeader(line)) {
                break;
            }
        }

        // Each complete record goes, as one line, to the output of its call.
        record_text_.clear();
        for (;;) {
            if (ReadRecordLine(progress, ++line_count)) {
                if (!one_qso_.Contains(ExtractCall(record_text_))) {
                    multi.WriteLine(record_text_);
                    ++multi_qso_records;
                } else {
                    one.WriteLine(record_text_);
                }
                record_text_.clear();
            }
            if (source_.AtEnd()) {
                break;
            }
        }
        // Lines after the last end-of-record mark belong to no record.
        record_text_.clear();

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
        record_text_.clear();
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
        observer.PassBegins(Pass::kCensus, source_, log_size);
        TakeCensus(observer);
        observer.PassEnds(Pass::kCensus);
        source_.Close();
    } catch (...) {
        source_.CloseQuietly();
        throw;
    }
    observer.PassBegins(Pass::kSplit, source_, static_cast<std::uint64_t>(census_state_.size));
    report.multi_qso_records = WriteSplit(one_qso_name, multi_qso_name, observer);
    observer.PassEnds(Pass::kSplit);
    return report;
}

}  // namespace brevlan
