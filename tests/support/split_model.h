#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevlan::test {

// A plain, slow second account of how a log is read and split, written
// straight from the rules and sharing no code with the engine. Tests and fuzz
// targets compare the engine's results with it.

// The lines that a reader returns for the bytes when it reads a line, then
// another as long as something is left: at least one, also for no bytes.
std::vector<std::string> ModelLines(std::string_view bytes);

// The length conversion of a CALL tag; empty when the text is no number.
std::optional<std::int32_t> ModelConvertLength(std::string_view text);

// The call of a record text.
std::string ModelExtractCall(std::string_view record_text);

// A whole run: header check, census and split.
struct ModelRun {
    bool header_ok = false;  // false: nothing gets written
    std::vector<std::string> header_lines;
    std::vector<std::string> records;    // every complete record, in order
    std::vector<std::string> calls;      // the call of each record
    std::vector<bool> to_one_qso;        // whether each record goes to the one-QSO output
    std::vector<std::string> one_qso;    // the one-QSO list, in its order
    std::vector<std::string> multi_qso;  // the multi-QSO list, in its order
    std::int64_t multi_qso_records = 0;
    std::string one_qso_output;  // the bytes of both outputs
    std::string multi_qso_output;
};

ModelRun ModelSplit(std::string_view log);

}  // namespace brevlan::test
