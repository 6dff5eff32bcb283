// The line reader, the header check and the line count on arbitrary bytes,
// read in pieces of every size, compared with the plain account of the rules.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/line_count.h"
#include "engine/log_text.h"
#include "engine/source_log.h"
#include "require.h"
#include "support/memory_file_layer.h"
#include "support/split_model.h"

namespace {

using brevlan::fuzz::Require;
using brevlan::test::MemoryFileLayer;

// Lines end at CR LF, CR or LF; the first NUL ends the text; Ctrl-Z is text.
std::int64_t ModelLineCount(std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find('\0'));
    std::int64_t lines = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' ||
            (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'))) {
            ++lines;
        }
    }
    if (!bytes.empty() && bytes.back() != '\r' && bytes.back() != '\n') {
        ++lines;
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const unsigned pattern = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::vector<std::string> want = brevlan::test::ModelLines(bytes);

    // Every line, by ReadLine.
    {
        MemoryFileLayer files(bytes, pattern);
        brevlan::SourceLog log(files);
        log.Assign("log");
        log.Open();
        std::size_t n = 0;
        do {
            Require(n < want.size(), "more lines than the rules give");
            log.ReadLine();
            Require(log.CurrentLine() == want[n], "a line differs from the rules");
            ++n;
        } while (!log.AtEnd());
        Require(n == want.size(), "fewer lines than the rules give");
        log.ReadLine();
        Require(log.CurrentLine().empty() && log.AtEnd(), "reading past the end gave text");
        Require(log.BytesConsumed() <= bytes.size(), "consumed more bytes than the file has");
    }

    // The header check: the lines it reads, where it leaves the log, its answer.
    {
        MemoryFileLayer files(bytes, pattern >> 1);
        brevlan::SourceLog log(files);
        log.Assign("log");
        log.Open();
        const bool ok = brevlan::ScanHeader(log);
        const brevlan::test::ModelRun model = brevlan::test::ModelSplit(bytes);
        const std::size_t last = model.header_lines.size() - 1;
        Require(ok == model.header_ok, "the header check gave the wrong answer");
        Require(log.CurrentLine() == want[last], "the header check stopped on another line");
        if (ok) {
            log.ReadLine();
            Require(log.CurrentLine() == want[last + 1], "the first record line differs");
        }
    }

    // The line count of the progress range, in one piece and shared out in
    // up to four, whose edges fall anywhere.
    {
        MemoryFileLayer files(bytes, pattern >> 2);
        const std::size_t pieces = 1 + (pattern >> 6);
        Require(brevlan::CountLines("log", files, {pieces, 1, false}) == ModelLineCount(bytes),
                "the line count differs from the rules");
    }
    return 0;
}
