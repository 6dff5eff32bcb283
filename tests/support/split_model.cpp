/*
 * Recomputes in memory, from the raw bytes of a log, what a split of it yields. ModelSplit drives
 * the rest: ModelLines cuts the bytes into lines, leading lines become the header, later lines are
 * joined into records, and ModelExtractCall takes each record's call with the help of
 * ModelConvertLength. The outputs are built last, because where a record goes depends on how often
 * its call occurs in the whole log.
 */
#include "support/split_model.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "support/ascii.h"

namespace brevlan::test {

namespace {

// Only the line is upper-cased, so a mark passed in lower case would never match.
bool Holds(std::string_view line, std::string_view upper_mark) {
    return UpperAscii(line).find(upper_mark) != std::string::npos;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// CR LF, a lone CR and a lone LF each end one line, so LF CR ends two. The loop tests at its
// bottom: empty input gives one empty line, while "A" CR LF gives just "A" with no empty line
// after it.
std::vector<std::string> ModelLines(std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find('\x1a'));  // Ctrl-Z ends the file
    std::vector<std::string> lines;
    std::size_t pos = 0;
    do {
        const std::size_t start = pos;
        while (pos < bytes.size() && bytes[pos] != '\r' && bytes[pos] != '\n') {
            ++pos;
        }
        lines.emplace_back(bytes.substr(start, pos - start));
        if (pos < bytes.size()) {
            const bool cr = bytes[pos] == '\r';
            ++pos;
            if (cr && pos < bytes.size() && bytes[pos] == '\n') {
                ++pos;
            }
        }
    } while (pos < bytes.size());
    return lines;
}

// Text from the first NUL or colon on is ignored, so "4:S" gives 4. Leading spaces are skipped,
// but a trailing space makes the text no number.
std::optional<std::int32_t> ModelConvertLength(std::string_view text) {
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) {
        text = text.substr(0, nul);
    }
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
        text = text.substr(0, colon);
    }
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    std::string_view hex;
    bool is_hex = false;
    for (const std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
        if (text.substr(0, prefix.size()) == prefix) {
            hex = text.substr(prefix.size());
            is_hex = true;
            break;
        }
    }
    // A sign is accepted in decimal text only: "-$10" misses every prefix here and then fails the
    // digit check below.
    if (is_hex) {
        if (hex.empty() || !std::all_of(hex.begin(), hex.end(), IsHexDigit)) {
            return std::nullopt;
        }
        // Leading zeros do not count towards the eight digits that fit 32 bits. A text of zeros
        // alone leaves nothing significant and gives 0.
        const std::size_t first = hex.find_first_not_of('0');
        const std::string_view significant =
            first == std::string_view::npos ? std::string_view() : hex.substr(first);
        if (significant.size() > 8) {
            return std::nullopt;
        }
        std::uint64_t value = 0;
        for (const char c : significant) {
            // Setting bit 0x20 turns an upper-case letter into lower case, so 'F' and 'f' both
            // give 15.
            value =
                value * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        // Hex wraps into the signed range: "$FFFFFFFF" gives -1, where a decimal text out of range
        // gives no value.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // from_chars takes a minus but no plus, so the plus is dropped. The minus goes back on before
    // converting, so that -2147483648 still fits.
    const std::string signed_text = (negative ? "-" : "") + std::string(digits);
    std::int32_t value = 0;
    const auto [end, ec] =
        std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
    if (ec != std::errc() || end != signed_text.data() + signed_text.size()) {
        return std::nullopt;
    }
    return value;
}

// For " <CALL:4>Q1AA <EOR>" p is 2, so 7 characters go and "4>Q1AA <EOR>" is left. The length text
// is "4", and the result is "Q1AA". The call comes back upper-cased, and is cut short if the
// record ends before the length is used up.
std::string ModelExtractCall(std::string_view record_text) {
    // The steps with 1-based positions, 0 for "not found".
    std::string t = UpperAscii(record_text);
    const std::size_t found = t.find("<CALL:");
    const std::size_t p = found == std::string::npos ? 0 : found + 1;
    // Without a CALL tag p is 0 and the first five characters still go; what is left is then read
    // as if a length stood there.
    t.erase(0, std::min(t.size(), p + 5));
    const std::size_t close = t.find('>');
    const std::size_t q = close == std::string::npos ? 0 : close + 1;
    const std::string length_text = q <= 1 ? std::string() : t.substr(0, q - 1);
    const std::int32_t n = ModelConvertLength(length_text).value_or(0);
    t.erase(0, q);
    if (n <= 0) {
        return {};
    }
    return t.substr(0, std::min(t.size(), static_cast<std::size_t>(n)));
}

ModelRun ModelSplit(std::string_view log) {
    ModelRun run;
    const std::vector<std::string> lines = ModelLines(log);
    std::size_t next = 0;
    for (;;) {
        // Safe for an empty log too, since ModelLines returns at least one line.
        const std::string& line = lines[next++];
        run.header_lines.push_back(line);
        if (Holds(line, "<EOH>") || next == lines.size()) {
            break;
        }
    }
    // A header that uses up all the lines counts as failed, even when its last line holds the end
    // mark.
    run.header_ok = next < lines.size();
    if (!run.header_ok) {
        return run;
    }
    std::string record;
    for (; next < lines.size(); ++next) {
        // Each line gets a space in front, the first one too, so a record begins with a space.
        // Lines after the last end mark form no record and are dropped.
        record += " " + lines[next];
        if (Holds(lines[next], "<EOR>")) {
            run.records.push_back(record);
            run.calls.push_back(ModelExtractCall(record));
            record.clear();
        }
    }

    // A list entry is the call up to its first NUL.
    std::map<std::string, int> records_of;
    for (const std::string& call : run.calls) {
        const std::string key = call.substr(0, call.find('\0'));
        // Testing for exactly 2 lists a call once, at its second record, however many follow. In
        // the eight-line log Q2BB is listed once, but multi_qso_records becomes 2.
        if (++records_of[key] == 2) {
            run.multi_qso.push_back(key);
        }
    }
    for (const auto& [key, count] : records_of) {
        if (count == 1) {
            run.one_qso.push_back(key);  // std::map keeps byte order
        }
    }
    // Both outputs start with the whole header, and their lines end in CR LF whatever the log
    // used.
    for (const std::string& line : run.header_lines) {
        run.one_qso_output += line + "\r\n";
        run.multi_qso_output += line + "\r\n";
    }
    for (std::size_t i = 0; i < run.records.size(); ++i) {
        const std::string& call = run.calls[i];
        // The key must be cut at the NUL as in the census above, or the lookup would add a new
        // entry with count 0.
        const bool one = records_of[call.substr(0, call.find('\0'))] == 1;
        run.to_one_qso.push_back(one);
        (one ? run.one_qso_output : run.multi_qso_output) += run.records[i] + "\r\n";
        run.multi_qso_records += one ? 0 : 1;
    }
    return run;
}

}  // namespace brevlan::test
