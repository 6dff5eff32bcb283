#pragma once

#include <absl/hash/hash.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace brevlan::census {

// A call as the census keeps it: a folded text of up to 15 bytes in place,
// its length in the last byte; a longer one as its first 8 folded bytes and
// its number among the long calls (LongCalls), with kLongMark in the last
// byte. Texts hold no NUL, so the bytes after a short text are zeros. Either
// way the first 8 bytes are the text's, which puts most keys in order
// without their texts.
struct Key {
    std::uint64_t low = 0;
    std::uint64_t high = 0;

    bool operator==(const Key&) const = default;
    template <typename H>
    friend H AbslHashValue(H state, const Key& key) {
        return H::combine(std::move(state), key.low, key.high);
    }
};

// A key's 16 bytes lie in it in order: `low`'s, then `high`'s.
static_assert(sizeof(Key) == 16);

inline constexpr unsigned char kLongMark = 0xFF;

// The last of a key's 16 bytes.
inline unsigned char LastByte(const Key& key) {
    return static_cast<unsigned char>(std::endian::native == std::endian::little ? key.high >> 56
                                                                                 : key.high);
}

// A word loaded from eight bytes in memory, turned so that comparing two
// such words compares the bytes in memory order.
inline std::uint64_t ByteOrder(std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) {
        return __builtin_bswap64(word);
    }
    return word;
}

// A key looked up with the hash that its CallKey brought: the table takes the
// hash from it rather than hashing it again.
struct HashedKey {
    Key key;
    std::size_t hash = 0;
};

struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(const Key& key) const { return absl::Hash<Key>()(key); }
    std::size_t operator()(const HashedKey& key) const { return key.hash; }
};

struct KeyEq {
    using is_transparent = void;
    bool operator()(const Key& a, const Key& b) const { return a == b; }
    bool operator()(const Key& a, const HashedKey& b) const { return a == b.key; }
    bool operator()(const HashedKey& a, const Key& b) const { return a.key == b; }
};

// Most calls are of up to 7 bytes: such a call is kept as one word, its
// folded bytes from the lowest up and its length in the top byte, whose top
// bit tells a multi-QSO call (WordTable).
inline constexpr std::uint64_t kMultiBit = std::uint64_t{0x80} << 56;

// A word's hash, which its kMultiBit takes no part in.
struct WordHash {
    std::size_t operator()(std::uint64_t word) const {
        return absl::Hash<std::uint64_t>()(word & ~kMultiBit);
    }
};

// The key of the same text as a word (without kMultiBit).
Key KeyOfWord(std::uint64_t word);

// A call's text up to its first NUL.
std::string_view UpToNul(std::string_view text);
// The folded text of a call, up to its first NUL.
std::string FoldedCall(std::string_view call);

}  // namespace brevlan::census
