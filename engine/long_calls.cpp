/*
 * Gives each distinct long call a number that is both its value in the map and its index in the
 * text vector, so that a key leads back to the full text.
 */
#include "long_calls.h"

#include <cstring>
#include <utility>

namespace brevlan::census {

namespace {

// `folded` must hold at least 8 bytes; bytes 12 to 14 stay zero, so equal calls give equal keys.
Key LongKey(std::uint32_t number, std::string_view folded) {
    unsigned char bytes[16] = {};
    std::memcpy(bytes, folded.data(), 8);
    std::memcpy(bytes + 8, &number, sizeof number);
    bytes[15] = kLongMark;
    Key key;
    std::memcpy(&key.low, bytes, 8);
    std::memcpy(&key.high, bytes + 8, 8);
    return key;
}

}  // namespace

Key LongCalls::KeyOf(std::string_view text) {
    std::string folded = FoldedCall(text);
    const auto next = static_cast<std::uint32_t>(texts_.size());
    const auto [it, is_new] = numbers_.try_emplace(folded, next);
    // Built before the move below takes the text away.
    const Key key = LongKey(it->second, folded);
    if (is_new) {
        texts_.push_back(std::move(folded));
    }
    return key;
}

std::string_view LongCalls::TextOf(const Key& key) const {
    const auto* bytes = reinterpret_cast<const char*>(&key);
    if (LastByte(key) == kLongMark) {
        std::uint32_t number = 0;
        std::memcpy(&number, bytes + 8, sizeof number);
        return texts_[number];
    }
    return {bytes, LastByte(key)};
}

}  // namespace brevlan::census
