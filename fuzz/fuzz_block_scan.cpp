// The block scanner on arbitrary bytes, on every path this CPU runs, fed in
// blocks of sizes that the input picks, so that line ends and marks fall on
// every boundary of a reader's buffer; and the log reader built on it, reading
// the bytes in pieces that the input picks. The lines are compared with the
// plain account of the rules, and the reader's records, read a batch at a
// time, with those lines and the marks in them. (The whole-run target
// compares the header and the outputs with the engine's.)

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/block_scan.h"
#include "engine/one_line.h"
#include "engine/source_log.h"
#include "require.h"
#include "support/ascii.h"
#include "support/memory_file_layer.h"
#include "support/split_model.h"

namespace {

using brevlan::fuzz::Require;

// Where `upper_mark`, written in capitals and starting with a '<' (which has
// no letter case), first starts in the line in any letter case, or npos.
std::size_t FindMark(std::string_view line, std::string_view upper_mark) {
    for (std::size_t at = line.find('<'); at != std::string_view::npos;
         at = line.find('<', at + 1)) {
        if (brevlan::test::UpperAscii(line.substr(at, upper_mark.size())) == upper_mark) {
            return at;
        }
    }
    return std::string_view::npos;
}

// The lines that the rules give, with the marks that each holds, which every
// reading is held to line by line as it goes; records are copied as one line
// on each of `paths`.
class ExpectedLines {
  public:
    ExpectedLines(std::vector<std::string> lines, const std::vector<brevlan::ScanPath>& paths)
        : lines_(std::move(lines)), paths_(paths) {
        marks_.reserve(lines_.size());
        for (const std::string& line : lines_) {
            marks_.push_back(
                {FindMark(line, "<EOR>") != std::string_view::npos, FindMark(line, "<CALL:")});
        }
    }

    // Starts a new reading.
    void Begin() { next_ = 0; }
    // The next line of the reading.
    void Check(std::string_view text) {
        Require(next_ < lines_.size(), "a reading gives more lines than the rules");
        Require(text == lines_[next_], "a line differs from the rules");
        ++next_;
    }
    // The next record of a reading: its lines, as many as it says, joined
    // by spaces as an output holds them, and its marks as the lines' marks
    // give them.
    void CheckRecord(const brevlan::LogRecord& record) {
        Require(record.lines >= 1, "a record without lines");
        std::string& joined = joined_;
        joined.clear();
        std::size_t call_at = std::string::npos;  // the first CALL tag's place in `joined`
        for (std::size_t i = 0; i < record.lines; ++i) {
            Require(next_ < lines_.size(), "a reading gives more lines than the rules");
            const Marks& want = marks_[next_];
            Require(!want.end_of_record || i + 1 == record.lines,
                    "a record goes on after its end-of-record mark");
            joined += ' ';
            if (call_at == std::string::npos && want.call_tag != std::string_view::npos) {
                call_at = joined.size() + want.call_tag;
            }
            joined += lines_[next_];
            ++next_;
        }
        Require(record.end_of_record == marks_[next_ - 1].end_of_record,
                "the end-of-record mark was missed or made up");
        Require(record.end_of_record || next_ == lines_.size(),
                "a record without an end-of-record mark before the last line");
        // One allocation of the room that a copy may take, so that a copy
        // that writes past it is caught, filled afresh for each path.
        std::string copy(1 + record.text.size(), ' ');
        for (const brevlan::ScanPath path : paths_) {
            copy.resize(
                1 + brevlan::CopyAsOneLine(path, record.text, copy.data() + 1, record.text.size()));
            Require(copy == joined, "a record's lines differ from the rules");
            copy.assign(1 + record.text.size(), ' ');
        }
        // The tag's place in the text, joined as far as it, is its place in
        // the joined lines.
        std::size_t call_tag = std::string::npos;
        if (record.call_tag != std::string_view::npos) {
            call_tag = 1 + brevlan::CopyAsOneLine(brevlan::ScanPath::kVector,
                                                  record.text.substr(0, record.call_tag),
                                                  copy.data() + 1, record.call_tag);
        }
        Require(call_tag == call_at, "the record's first CALL tag is elsewhere");
    }
    // Ends a reading, which must have given every line.
    void End() const {
        Require(next_ == lines_.size(), "a reading gives fewer lines than the rules");
    }

  private:
    struct Marks {
        bool end_of_record;
        std::size_t call_tag;  // where in the line its first CALL tag starts, or npos
    };
    std::vector<std::string> lines_;
    std::vector<Marks> marks_;
    const std::vector<brevlan::ScanPath>& paths_;
    std::size_t next_ = 0;
    std::string joined_;  // a record's lines as the rules join them, kept for its room
};

// Reads the bytes as a reader does: block after block into a buffer, a line
// that the buffer cuts off (a CR at its end among them, whose LF may follow)
// kept at the buffer's front and scanned again with the next block. A
// Ctrl-Z ends the text; so does the end of the bytes.
void ScanAll(brevlan::ScanPath path, std::string_view bytes, unsigned first_size, unsigned step,
             ExpectedLines& expected) {
    brevlan::BlockScanner scanner(path);
    expected.Begin();
    bool any_line = false;
    std::string buffer;
    std::size_t read = 0;
    for (unsigned block = 0;; ++block) {
        // A line carried over makes the next block at least as large, as a
        // reader's buffer grows, so that long lines are not scanned over and over.
        const std::size_t size =
            std::max<std::size_t>(first_size + (block * step) % 61, buffer.size());
        const std::size_t take = std::min(size, bytes.size() - read);
        buffer.append(bytes.substr(read, take));
        read += take;
        const bool at_end = read == bytes.size();

        scanner.Reset(buffer);
        std::size_t from = 0;
        for (;;) {
            const brevlan::LineScan scan = scanner.ScanLine(from);
            const bool cr_at_edge =
                scan.broken && buffer[scan.end] == '\r' && scan.end + 1 == buffer.size() && !at_end;
            if ((!scan.broken && !at_end) || cr_at_edge) {
                break;  // the rest of this line comes with the next block
            }
            const bool text_ends = !scan.broken || buffer[scan.end] == '\x1a';
            const std::string_view text = std::string_view(buffer).substr(from, scan.end - from);
            // The end of the text right after a line end is no line, unless
            // it is the only one.
            if (!text_ends || !text.empty() || !any_line) {
                expected.Check(text);
                any_line = true;
            }
            if (text_ends) {
                expected.End();
                return;
            }
            from = scan.end + 1;
            if (buffer[scan.end] == '\r' && from < buffer.size() && buffer[from] == '\n') {
                ++from;
            }
            if (from == buffer.size() && at_end) {
                expected.End();
                return;
            }
        }
        buffer.erase(0, from);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const unsigned first_size = 1U + data[0];
    const unsigned step = data[1];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
    static const std::vector<brevlan::ScanPath> paths = brevlan::UsableScanPaths();
    ExpectedLines expected(brevlan::test::ModelLines(bytes), paths);
    for (const brevlan::ScanPath path : paths) {
        ScanAll(path, bytes, first_size, step, expected);
    }
    {
        // The log reader's lines read in place, as the passes read them.
        brevlan::test::MemoryFileLayer files(bytes, first_size ^ (step << 8));
        brevlan::SourceLog log(files);
        log.Assign("log");
        log.Open();
        expected.Begin();
        do {
            brevlan::LogLine line;
            log.ReadLine(line);
            expected.Check(line.text);
        } while (!log.AtEnd());
        expected.End();
    }
    {
        // The same lines read as records, as many at a time as the input
        // says, as the passes read them.
        brevlan::test::MemoryFileLayer files(bytes, first_size ^ (step << 8));
        brevlan::SourceLog log(files);
        log.Assign("log");
        log.Open();
        expected.Begin();
        brevlan::RecordBatch batch;
        do {
            log.ReadRecords(batch, 1 + step % 7);
            Require(batch.Size() >= 1 && batch.Size() <= 1 + step % 7,
                    "a batch holds too few or too many records");
            for (std::size_t i = 0; i < batch.Size(); ++i) {
                expected.CheckRecord(batch[i]);
            }
        } while (!log.AtEnd());
        expected.End();
    }

    return 0;
}
