#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brevlan {

class CallCensus;

// A call as the census looks it up, found once for a record's call and then
// handed to Prefetch and to Tally, so that neither reads the call's text or
// hashes it again. It views the call's text when the text is longer than 7
// bytes, and is valid as long as that text is.
class CallKey {
  public:
    // The key of the empty call.
    CallKey() : CallKey(std::string_view()) {}
    // The key of a call: its text up to the first NUL, with a-z folded to A-Z.
    // Reads no byte beyond the call's size.
    explicit CallKey(std::string_view call);

  private:
    friend class CallCensus;
    enum class Kind : unsigned char {
        kWord,   // up to 7 bytes, as one word in low_ (census::WordTable)
        kShort,  // 8 to 15 bytes, as the census's 16-byte key in low_ and high_
        kLong,   // more, by its text alone
    };

    std::uint64_t low_ = 0;
    std::uint64_t high_ = 0;
    std::size_t hash_ = 0;   // of the word or the 16-byte key
    std::string_view text_;  // for a call over 7 bytes: its text up to the first NUL, unfolded
    Kind kind_ = Kind::kWord;
};

}  // namespace brevlan
