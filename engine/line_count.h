#pragma once

#include <cstdint>
#include <string>

#include "file_layer.h"

namespace brevlan {

// Counts the lines of a file the way the progress range needs them, streaming
// the file: a line ends at CR LF, a lone CR or a lone LF (LF CR is two line
// ends); the first NUL ends the text; a last line without a terminator
// counts, a terminator at the very end adds no empty line; Ctrl-Z is text.
// Unlike SourceLog's, these rules only size the progress bar: the count takes
// the file as one text, so a NUL ends it and a Ctrl-Z is one more character.
// Throws std::runtime_error("Cannot open file NAME") when the file cannot be
// opened, IoError when a read fails.
std::int64_t CountLines(const std::string& path, FileLayer& files = SystemFiles());

}  // namespace brevlan
