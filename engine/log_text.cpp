/*
 * Finds where a log's header ends and reads the call out of a record. Both searches go through
 * FindNoCase, which folds only the text searched, so a needle must be upper-case. CallOf takes the
 * call straight from the line that holds its tag where it can, and otherwise joins the record's
 * lines and leaves the work to ExtractCall. In both, a malformed length counts as 0 and gives an
 * empty call.
 */
#include "log_text.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "ascii.h"
#include "one_line.h"
#include "source_log.h"

namespace brevlan {

namespace {

// Whether `text` starts with the upper-case ASCII `pattern`, letter case ignored.
bool StartsWithNoCase(const char* text, std::string_view pattern) {
    // Has no bound of its own on `text`: last_start in FindNoCase keeps these reads inside the
    // haystack.
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (FoldUpper(static_cast<unsigned char>(text[i])) !=
            static_cast<unsigned char>(pattern[i])) {
            return false;
        }
    }
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<std::int32_t> ConvertHex(std::string_view digits) {
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    int significant = 0;
    for (const char c : digits) {
        const int d = HexDigit(c);
        if (d < 0) {
            return std::nullopt;
        }
        // Leading zeros are not counted, so 0000000005 is 5; a ninth significant digit would shift
        // bits out of the 32 and is refused.
        if (significant > 0 || d != 0) {
            if (++significant > 8) {
                return std::nullopt;
            }
        }
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    return static_cast<std::int32_t>(value);  // two's complement: FFFFFFFF is -1
}

std::optional<std::int32_t> ConvertDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // The negative side reaches one further: -2147483648 converts, 2147483648 does not. Testing
    // after each digit also keeps the 64-bit value from overflowing, however long the text.
    const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
        if (value > limit) {
            return std::nullopt;
        }
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace

std::size_t FindNoCase(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) {
        return 0;
    }
    // Otherwise the unsigned subtraction for last_start would wrap to a huge number.
    if (haystack.size() < needle.size()) {
        return std::string_view::npos;
    }
    const auto first = static_cast<unsigned char>(needle.front());
    const bool first_is_letter = first >= 'A' && first <= 'Z';
    const std::size_t last_start = haystack.size() - needle.size();
    const char* base = haystack.data();
    std::size_t i = 0;
    while (i <= last_start) {
        // A first letter may stand in either case, so each position is tried; a needle such as
        // "<EOH>" lets memchr jump to the next "<".
        if (!first_is_letter) {
            const void* hit = std::memchr(base + i, first, last_start - i + 1);
            if (hit == nullptr) {
                return std::string_view::npos;
            }
            i = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
        }
        if (StartsWithNoCase(base + i, needle)) {
            return i;
        }
        ++i;
    }
    return std::string_view::npos;
}

bool HasEndOfHeader(std::string_view line) {
    return FindNoCase(line, "<EOH>") != std::string_view::npos;
}

bool ScanHeader(SourceLog& log, const std::function<void(const std::string&)>& each_line) {
    for (;;) {
        log.ReadLine();
        if (each_line) {
            each_line(log.CurrentLine());
        }
        if (HasEndOfHeader(log.CurrentLine()) || log.AtEnd()) {
            break;
        }
    }
    // A mark found in the last line still gives false, as no line is left to hold a record.
    return !log.AtEnd();
}

std::optional<std::int32_t> ConvertLength(std::string_view text) {
    // Nearly every length is a few plain digits.
    if (!text.empty() && text.size() <= 9) {
        // At most nine digits, so 999999999 at the largest, which fits; at any other character the
        // text goes through the full rules below.
        std::int32_t value = 0;
        std::size_t i = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            value = value * 10 + (text[i] - '0');
        }
        if (i == text.size()) {
            return value;
        }
    }
    // A data-type indicator (<CALL:6:S>) follows the length after a ":".
    text = text.substr(0, std::min(text.find('\0'), text.find(':')));
    // Only leading spaces are skipped: "5 " fails in ConvertDecimal.
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    if (text.starts_with("0x") || text.starts_with("0X")) {
        return ConvertHex(text.substr(2));
    }
    if (!text.empty() && (text.front() == '$' || text.front() == 'x' || text.front() == 'X')) {
        return ConvertHex(text.substr(1));
    }
    return ConvertDecimal(text);
}

std::string ExtractCall(std::string_view record_text) {
    constexpr std::string_view kTag = "<CALL:";
    // Everything through the tag's colon goes; without a tag, the first five
    // characters do.
    const std::size_t tag = FindNoCase(record_text, kTag);
    const std::size_t skip = tag == std::string_view::npos ? kTag.size() - 1 : tag + kTag.size();
    // substr throws when its start lies past the end; with the minimum, a shorter record leaves an
    // empty rest and so no call.
    std::string_view rest = record_text.substr(std::min(skip, record_text.size()));

    const std::size_t close = rest.find('>');
    if (close == std::string_view::npos) {
        return {};
    }
    const std::int32_t length = ConvertLength(rest.substr(0, close)).value_or(0);
    // Must come before the cast below, which would turn a negative length into a huge count.
    if (length <= 0) {
        return {};
    }
    rest.remove_prefix(close + 1);
    // A length greater than what is left takes just what is left.
    std::string call(rest.substr(0, static_cast<std::size_t>(length)));
    UpperAsciiInPlace(call);
    return call;
}

namespace {

// The text of a record: its lines, each after a space.
void JoinRecord(const LogRecord& record, std::string& text) {
    // Room for the longest result: the copy never grows the text, but drops the LF of each CR LF.
    // "AB", CR LF, "C" gets 6 bytes here and is cut to the 5 of " AB C" below.
    text.resize(1 + record.text.size());
    text[0] = ' ';
    text.resize(1 +
                CopyAsOneLine(BestScanPath(), record.text, text.data() + 1, record.text.size()));
}

}  // namespace

std::string_view CallOf(const LogRecord& record, std::string& scratch) {
    if (record.call_tag != std::string_view::npos) {
        // Nothing before the record's first CALL tag matters, so its length
        // and value are read in its line when both lie whole in it.
        const std::size_t from = record.call_tag + std::string_view("<CALL:").size();
        std::string_view rest = record.text.substr(from, record.call_end - from);
        // Nearly every length is one digit ("<CALL:5>"), read here at once.
        const bool one_digit =
            rest.size() > 1 && rest[1] == '>' && rest[0] >= '0' && rest[0] <= '9';
        const std::size_t close = one_digit ? 1 : rest.find('>');
        if (close != std::string_view::npos) {
            const std::int32_t length =
                one_digit ? rest[0] - '0' : ConvertLength(rest.substr(0, close)).value_or(0);
            rest.remove_prefix(close + 1);
            if (length <= 0) {
                return {};
            }
            // A longer value runs on into the next line, where the line end counts as one space:
            // length 5 with "W1" left here and "ABC" in the next line gives "W1 AB" from the
            // joined text.
            if (static_cast<std::size_t>(length) <= rest.size()) {
                return rest.substr(0, static_cast<std::size_t>(length));
            }
        }
    }
    // Here the result is upper-cased and stays valid only until `scratch` changes; the views
    // returned above depend on the record's text instead.
    JoinRecord(record, scratch);
    scratch = ExtractCall(scratch);
    return scratch;
}

}  // namespace brevlan
