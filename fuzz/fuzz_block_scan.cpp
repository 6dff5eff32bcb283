// The block scanner on arbitrary bytes, on every path this CPU runs, fed in
// blocks of sizes that the input picks, so that line ends and marks fall on
// every boundary of a reader's buffer; and the log reader built on it, reading
// the bytes in pieces that the input picks. The lines, the marks in them and
// the records they make are compared with the plain account of the rules.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/block_scan.h"
#include "engine/source_log.h"
#include "memory_file_layer.h"
#include "support/split_model.h"

namespace {

using brevlan::fuzz::Require;

struct Line {
    std::string text;
    bool end_of_record;
    bool end_of_header;
    std::size_t call_tag;  // in the line's text
};

// Reads the bytes as a reader does: block after block into a buffer, a line
// that the buffer cuts off (a CR at its end among them, whose LF may follow)
// kept at the buffer's front and scanned again with the next block. A
// Ctrl-Z ends the text; so does the end of the bytes.
std::vector<Line> ScanAll(brevlan::ScanPath path, std::string_view bytes, unsigned first_size,
                          unsigned step) {
    brevlan::BlockScanner scanner(path);
    std::vector<Line> lines;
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
            Line line{
                buffer.substr(from, scan.end - from), scan.end_of_record, scan.end_of_header,
                scan.call_tag == std::string_view::npos ? scan.call_tag : scan.call_tag - from};
            if (text_ends) {
                // The end of the text right after a line end is no line,
                // unless it is the only one.
                if (!line.text.empty() || lines.empty()) {
                    lines.push_back(std::move(line));
                }
                return lines;
            }
            lines.push_back(std::move(line));
            from = scan.end + 1;
            if (buffer[scan.end] == '\r' && from < buffer.size() && buffer[from] == '\n') {
                ++from;
            }
            if (from == buffer.size() && at_end) {
                return lines;
            }
        }
        buffer.erase(0, from);
    }
}

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const unsigned first_size = 1U + data[0];
    const unsigned step = data[1];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::vector<std::string> want = brevlan::test::ModelLines(bytes);
    const brevlan::test::ModelRun model = brevlan::test::ModelSplit(bytes);

    std::vector<std::vector<Line>> readings;
    for (const brevlan::ScanPath path : brevlan::UsableScanPaths()) {
        readings.push_back(ScanAll(path, bytes, first_size, step));
    }
    {
        // The log reader's lines read in place, as the passes read them.
        brevlan::fuzz::MemoryFileLayer files(bytes, first_size ^ (step << 8));
        brevlan::SourceLog log(files);
        log.Assign("log");
        log.Open();
        std::vector<Line> lines;
        do {
            Require(lines.size() < want.size(), "the reader gives more lines than the rules");
            brevlan::LogLine line;
            log.ReadLine(line);
            lines.push_back(
                {std::string(line.text), line.end_of_record, line.end_of_header, line.call_tag});
        } while (!log.AtEnd());
        readings.push_back(std::move(lines));
    }
    for (const std::vector<Line>& lines : readings) {
        Require(lines.size() == want.size(), "the number of lines differs from the rules");
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const Line& line = lines[i];
            Require(line.text == want[i], "a line differs from the rules");
            const std::string upper = Upper(line.text);
            Require(line.end_of_record == (upper.find("<EOR>") != std::string::npos),
                    "the end-of-record mark was missed or made up");
            Require(line.end_of_header == (upper.find("<EOH>") != std::string::npos),
                    "the end-of-header mark was missed or made up");
            Require(line.call_tag == upper.find("<CALL:"), "the first CALL tag is elsewhere");
        }

        // The header and the records that the marks make.
        std::size_t next = 0;
        while (!lines[next].end_of_header && next + 1 < lines.size()) {
            ++next;
        }
        ++next;
        Require(next == model.header_lines.size(), "the header ends elsewhere");
        Require((next < lines.size()) == model.header_ok, "the header check gave another answer");
        if (next < lines.size()) {
            std::vector<std::string> records;
            std::string record;
            for (; next < lines.size(); ++next) {
                record += ' ';
                record += lines[next].text;
                if (lines[next].end_of_record) {
                    records.push_back(std::move(record));
                    record.clear();
                }
            }
            Require(records == model.records, "the records differ from the rules");
        }
    }
    return 0;
}
