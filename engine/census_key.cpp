/*
 * Turns calls into the forms that the census compares: a packed word is widened to a 16-byte key,
 * and a raw text is cut at its first NUL and folded.
 */
#include "census_key.h"

#include <cstring>

#include "ascii.h"

namespace brevlan::census {

Key KeyOfWord(std::uint64_t word) {
    // The mask leaves kMultiBit out, so a word gives the same key with or without it.
    const auto length = static_cast<std::size_t>(word >> 56 & 0x7F);
    unsigned char bytes[16] = {};
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<unsigned char>(word >> (8 * i));
    }
    bytes[15] = static_cast<unsigned char>(length);
    Key key;
    std::memcpy(&key.low, bytes, 8);
    std::memcpy(&key.high, bytes + 8, 8);
    return key;
}

std::string_view UpToNul(std::string_view text) {
    const std::size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

std::string FoldedCall(std::string_view call) {
    return UpperAscii(UpToNul(call));
}

}  // namespace brevlan::census
