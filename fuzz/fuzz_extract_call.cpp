// The call of a record and the length conversion on arbitrary text, compared
// with the plain account of the rules.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/log_text.h"
#include "require.h"
#include "support/split_model.h"

using brevlan::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    Require(brevlan::ConvertLength(text) == brevlan::test::ModelConvertLength(text),
            "the length conversion differs from the rules");

    // As a record text, and with a CALL tag in front so that the length text
    // and the value come from the input.
    for (const std::string& record : {std::string(text), "<CALL:" + std::string(text)}) {
        const std::string call = brevlan::ExtractCall(record);
        Require(call == brevlan::test::ModelExtractCall(record), "the call differs from the rules");
        for (const char c : call) {
            Require(c < 'a' || c > 'z', "the call holds a lower-case letter");
        }
        Require(call.size() <= record.size(), "the call is longer than the record");
    }
    return 0;
}
