#include "call_key.h"

#include <algorithm>
#include <bit>

#include "bytes.h"
#include "census_key.h"

namespace brevlan {

namespace {

constexpr std::uint64_t kLowBits = 0x7F7F7F7F7F7F7F7F;
constexpr std::uint64_t kHighBits = ~kLowBits;

// The top bit of each byte of the word that is zero, and no other.
std::uint64_t ZeroBytes(std::uint64_t word) {
    return ~(((word & kLowBits) + kLowBits) | word | kLowBits);
}

// The lowest `count` bytes of a word set, for a count up to 7.
std::uint64_t LowBytes(std::size_t count) {
    return (std::uint64_t{1} << (8 * count)) - 1;
}

// The word with its bytes a-z folded to A-Z, all eight at once.
std::uint64_t FoldWord(std::uint64_t word) {
    // No byte carries into the next: each is at most 0x7F plus 0x1F.
    const std::uint64_t low = word & kLowBits;
    const std::uint64_t from_a = low + 0x1F1F1F1F1F1F1F1F;   // top bit: at least 'a'
    const std::uint64_t after_z = low + 0x0505050505050505;  // top bit: past 'z'
    const std::uint64_t lower = from_a & ~after_z & ~word & kHighBits;
    return word ^ (lower >> 2);  // 0x80 >> 2 is the bit that tells 'a' from 'A'
}

}  // namespace

CallKey::CallKey(std::string_view call) {
    const char* const bytes = call.data();
    const std::uint64_t first = LoadUpTo8(bytes, std::min<std::size_t>(call.size(), 8));
    // Fewer than 8 bytes are padded with zeros, so a zero byte is found
    // unless the call's first 8 bytes hold no NUL.
    if (const std::uint64_t zeros = ZeroBytes(first); zeros != 0) {
        const auto length = static_cast<std::size_t>(std::countr_zero(zeros) / 8);
#ifdef BREVLAN_PLAIN_WORDS
        // The plain form for bench/compare_forms.sh: every call of up to 15
        // bytes by its 16-byte key in abseil's map, no table of words.
        kind_ = Kind::kShort;
        text_ = call.substr(0, length);
        low_ = LowestFirst(FoldWord(first & LowBytes(length)));
        high_ = LowestFirst(std::uint64_t{length} << 56);
        hash_ = census::KeyHash()(census::Key{low_, high_});
        return;
#endif
        low_ = FoldWord(first & LowBytes(length)) | std::uint64_t{length} << 56;
        hash_ = census::WordHash()(low_);
        return;
    }
    const std::uint64_t second = LoadUpTo8(bytes + 8, std::min<std::size_t>(call.size() - 8, 8));
    if (const std::uint64_t zeros = ZeroBytes(second); zeros != 0) {
        const auto rest = static_cast<std::size_t>(std::countr_zero(zeros) / 8);
        kind_ = Kind::kShort;
        text_ = call.substr(0, 8 + rest);
        // The key's bytes in memory order, the length in the last.
        low_ = LowestFirst(FoldWord(first));
        high_ = LowestFirst(FoldWord(second & LowBytes(rest)) | std::uint64_t{8 + rest} << 56);
        hash_ = census::KeyHash()(census::Key{low_, high_});
        return;
    }
    kind_ = Kind::kLong;
    text_ = census::UpToNul(call);
}

}  // namespace brevlan
