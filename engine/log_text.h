#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brevlan {

class SourceLog;
struct LogRecord;

// Case-insensitive (ASCII letters only) search for an ASCII needle; the
// position of the first match, or npos.
std::size_t FindNoCase(std::string_view haystack, std::string_view needle);

// True when the line holds the end-of-header mark "<eoh>" in any letter case.
bool HasEndOfHeader(std::string_view line);

// Reads the header lines: from the first line through the first one holding
// "<eoh>", each handed to `each_line` (if given) as it is read. True when at
// least one more line follows them. The log must be open at its first byte;
// afterwards it stands after the last line read. The header check and the
// split's copy of the header both read it so.
bool ScanHeader(SourceLog& log, const std::function<void(const std::string&)>& each_line = nullptr);

// Converts the length text of a CALL tag to a signed 32-bit number: decimal
// with an optional sign, or hexadecimal after "$", "x", "X", "0x" or "0X",
// leading spaces skipped, examined up to the first NUL and the first ":".
// Empty when the text is no such number.
std::optional<std::int32_t> ConvertLength(std::string_view text);

// The call of a record: the value of its first CALL tag, its ASCII letters
// upper-cased. Empty when the tag is missing or its length is not a number.
std::string ExtractCall(std::string_view record_text);

// The call of a record read in place, as ExtractCall finds it in the
// record's text (its lines, each after a space), but without its letters
// upper-cased. Most records hold their first CALL tag and its value within
// one line, and the call is then a view into that line; otherwise the text
// is joined in `scratch`, and the call is taken from there.
std::string_view CallOf(const LogRecord& record, std::string& scratch);

}  // namespace brevlan
