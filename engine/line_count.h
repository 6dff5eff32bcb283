#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "file_layer.h"
#include "scan_path.h"

namespace brevlan {

// The line ends in text read so far, carried from one piece of it to the
// next: every CR and every LF, but the LF of a CR LF pair.
struct LineEndCount {
    std::int64_t ends = 0;
    bool previous_cr = false;  // the last byte counted was a CR
};

// Counts the line ends of the text in `size` bytes from `text` on into
// `count`; a NUL ends the text. Returns the text's size: where its NUL
// stands, or `size` when it holds none.
std::size_t CountLineEnds(ScanPath path, const char* text, std::size_t size, LineEndCount& count);

// How CountLines shares a regular file out: into at most `parts` pieces of
// at least `least_part` bytes each, counted side by side on threads of their
// own with `threads`, or one after the other on the calling thread.
struct CountSharing {
    std::size_t parts = 1;
    std::uint64_t least_part = 0;
    bool threads = false;

    // What pays on this machine.
    static CountSharing ForThisMachine();
};

// Counts the lines of a file the way the progress range needs them, streaming
// the file: a line ends at CR LF, a lone CR or a lone LF (LF CR is two line
// ends); the first NUL ends the text; a last line without a terminator
// counts, a terminator at the very end adds no empty line; Ctrl-Z is text.
// Unlike SourceLog's, these rules only size the progress bar: the count takes
// the file as one text, so a NUL ends it and a Ctrl-Z is one more character.
// Throws std::runtime_error("Cannot open file NAME") when the file cannot be
// opened, IoError when a read fails.
std::int64_t CountLines(const std::string& path, FileLayer& files = SystemFiles(),
                        const CountSharing& sharing = CountSharing::ForThisMachine());

}  // namespace brevlan
