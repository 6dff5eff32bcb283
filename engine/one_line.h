#pragma once

#include <cstddef>
#include <string_view>

#include "scan_path.h"

namespace brevlan {

// Copies the text of a record with each of its line ends (CR LF, a lone CR,
// a lone LF) made one space: its lines joined by spaces, as an output holds
// them. `out` has room for `room` bytes, and needs it for text.size(); the
// copy may store anything in the room past its end, which lets it take its
// last bytes in whole vector stores. Returns the number of bytes that the
// copy takes.
std::size_t CopyAsOneLine(ScanPath path, std::string_view text, char* out, std::size_t room);

// Makes a record of `lines` lines (LogRecord::text) the line that an output
// holds: a space, its text as CopyAsOneLine copies it, and CR LF. `out` has
// room for `room` bytes, and needs it for text.size() + 3; the copy may store
// anything in the room past its end. Returns the number of bytes it takes.
std::size_t FormatRecord(ScanPath path, std::string_view text, std::size_t lines, char* out,
                         std::size_t room);

}  // namespace brevlan
