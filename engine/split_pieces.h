#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "file_layer.h"
#include "output_file.h"
#include "progress.h"
#include "record_set.h"

namespace brevlan {

// How the split shares a log out: in pieces of about `piece_bytes`, each
// read, sorted and formatted by one of `workers` threads; one worker or
// none leaves the split to the thread of the run.
struct SplitSharing {
    std::size_t workers = 1;
    std::uint64_t piece_bytes = 0;

    // What pays on this machine.
    static SplitSharing ForThisMachine();
};

// The longest record of a log that the split shares out: as each worker may
// hold one, a log with longer ones is split on one thread.
inline constexpr std::size_t kLongestSharedRecord = std::size_t{1024} * 1024;

// A place where the census found a record to start: its byte in the log, the
// number of the records before it and of their lines.
struct PieceMark {
    std::uint64_t offset = 0;
    std::uint64_t records = 0;
    std::int64_t lines = 0;
};

// The marks that the census sets every `piece_bytes` or more: between two
// of them lies a piece of whole records, which a worker of the split can
// take without reading what comes before. There are never more than
// kMostMarks: when they would be, every other one goes and the spacing
// doubles, so that the marks stay a few KiB for a log of any size.
class PieceMarks {
  public:
    static constexpr std::size_t kMostMarks = 1024;

    // Forgets the marks; the first piece begins at `offset`, the first byte
    // of the first record.
    void Start(std::uint64_t offset, std::uint64_t piece_bytes);
    // Told after whole records: a mark at `offset` is set when it lies a
    // spacing or more past the last.
    void Note(std::uint64_t offset, std::uint64_t records, std::int64_t lines) {
        if (offset - marks_.back().offset >= spacing_) {
            Add({offset, records, lines});
        }
    }
    const std::vector<PieceMark>& Marks() const { return marks_; }

  private:
    void Add(const PieceMark& mark);

    std::uint64_t spacing_ = 0;
    std::vector<PieceMark> marks_{PieceMark{}};
};

// A split shared out over threads, after the header lines went to both
// outputs: the pieces between the census's marks, the last reaching to the
// log's end, where the census stopped (`census_bytes`).
struct PieceSplit {
    FileLayer& files;
    const std::string& log_name;
    const FileInfo& log_state;  // the log as the census found it
    const std::vector<PieceMark>& marks;
    std::uint64_t piece_bytes = 0;  // the sharing's
    std::uint64_t census_bytes = 0;
    std::int64_t census_lines = 0;
    RecordSet one_qso_records{nullptr, 0};
    OutputFile& one_qso;
    OutputFile& multi_qso;
    const std::atomic<int>* stop = nullptr;  // see LogSplitter::WatchForStop
    // Where the pieces written so far end in the log, set on the calling
    // thread before each report, for a caller that shows the bytes read.
    std::uint64_t* bytes_written = nullptr;

    // Each worker opens the log for itself, checks it is the census's, and
    // takes the next piece not taken yet; it reads the piece's records,
    // formats each as a line of its output and, in the log's order of the
    // pieces, writes them. The calling thread meanwhile tells `progress` the
    // lines of the pieces written, `lines_before` (the header's) added, and
    // is idle between.
    //
    // Returns the number of records written to the multi-QSO output, or
    // nothing when no worker could be started and nothing was done. Throws
    // what a worker met first in the log's order: IoError, InterruptedError,
    // or LogChangedError when a piece does not hold the records that the
    // census found there.
    std::optional<std::int64_t> Run(std::size_t workers, ProgressSink& progress,
                                    std::int64_t lines_before) const;
};

}  // namespace brevlan
