#include "engine/call_list.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/io_error.h"

// How the list is kept
//
// Every entry's text is appended to a byte arena, after its length, and the
// entry's id is where it starts there. Ids grow with every addition and are not
// reused until the list is compacted or cleared, so id order is the order of
// addition, and an id leads to the text in one step.
//
// A hash table over the folded text leads from a text to the smallest live id
// with that text (the group's head). Later entries with the same text are
// rare; they sit in `dups`, ordered by (hash, id). The table keeps a text of
// up to 8 bytes itself, as its key, so that most lookups never reach the
// arena; and a byte of every slot's hash in an array of its own, which a
// lookup of a missing text reads alone. Memory latency, not instructions,
// is what a lookup costs on large lists.
//
// The order of the list is a sequence of chunks of ids (a few hundred each)
// with a Fenwick tree over the chunk sizes, which turns a position in the list
// into a chunk and back. The first entry of every chunk is also kept in
// `firsts`, a small contiguous array, so that the chunk of an entry is found by
// a binary search there. In a sorted list the chunks also keep each entry's
// key: its first 8 folded bytes, big-endian. Keys order like the texts, so most
// comparisons need neither the arena nor the entry's text. In an unsorted list
// the order is the id order, and ids are their own keys.

namespace brevlan {
namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// Entries per chunk: a full chunk splits in two, a chunk below kMinChunk joins
// a neighbour or takes entries from it. Chunk storage grows and shrinks in
// steps of kChunkStep entries.
constexpr std::size_t kMaxChunk = 256;
constexpr std::size_t kMinChunk = kMaxChunk / 4;
constexpr std::size_t kChunkStep = 64;

// The texts of deleted entries are dropped from the arena once there are more
// of them than live entries, and at least this many.
constexpr std::uint32_t kMinDeadForCompaction = 1024;

// The hash table doubles before more than this share of its slots is taken.
constexpr std::uint64_t kMaxLoadNum = 4;
constexpr std::uint64_t kMaxLoadDen = 5;

constexpr std::int32_t kMaxCount = std::numeric_limits<std::int32_t>::max();
constexpr std::size_t kMaxArena = std::numeric_limits<std::uint32_t>::max() - 1;

// A text in the arena: one byte of length, or 0xFF and four bytes of length,
// then the bytes.
constexpr std::size_t kLongText = 0xFF;

std::size_t EntrySize(std::size_t length) {
    return length + (length < kLongText ? 1 : 5);
}

constexpr std::array<unsigned char, 256> kFold = [] {
    std::array<unsigned char, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = static_cast<unsigned char>(i >= 'a' && i <= 'z' ? i - ('a' - 'A') : i);
    }
    return table;
}();

inline unsigned char Fold(char c) {
    return kFold[static_cast<unsigned char>(c)];
}

std::string_view UpToNul(std::string_view text) {
    const std::size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// Byte order of the folded texts, from byte `from` on (the bytes before are
// known to be equal).
int CompareFolded(std::string_view a, std::string_view b, std::size_t from) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = from; i < n; ++i) {
        const unsigned char x = Fold(a[i]);
        const unsigned char y = Fold(b[i]);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    return a.size() < b.size() ? -1 : 1;
}

// Whether the folded texts are equal, from byte `from` on.
bool EqualFolded(std::string_view a, std::string_view b, std::size_t from) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = from; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i])) {
            return false;
        }
    }
    return true;
}

// --- Eight bytes at a time ---
//
// A word holds up to eight bytes of a text, the first in its lowest byte.

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

std::uint64_t ByteSwap(std::uint64_t word) {
    return __builtin_bswap64(word);
}

std::uint64_t Load64(const char* p) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        word = ByteSwap(word);
    }
    return word;
}

std::uint64_t Load32(const char* p) {
    std::uint32_t word = 0;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap32(word);
    }
    return word;
}

// The n < 8 bytes at p, zero above them; reads nothing past them. The loads
// overlap where n is not a power of two, with the same bytes in the same
// places.
std::uint64_t LoadShort(const char* p, std::size_t n) {
    if (n >= 4) {
        return Load32(p) | Load32(p + n - 4) << (8 * (n - 4));
    }
    if (n == 0) {
        return 0;
    }
    const auto byte = [&](std::size_t i) {
        return std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    };
    return byte(0) | byte(n / 2) | byte(n - 1);
}

// The word with a-z folded to A-Z; bytes above ASCII stay as they are.
std::uint64_t FoldWord(std::uint64_t word) {
    const std::uint64_t low7 = word & ~kHighBits;
    const std::uint64_t from_a = low7 + 0x1F * kOnes;  // high bit set from 'a' on
    const std::uint64_t past_z = low7 + 0x05 * kOnes;  // high bit set past 'z'
    const std::uint64_t lower = from_a & ~past_z & ~word & kHighBits;
    return word - (lower >> 2);
}

// Folds two words into one, every bit of both reaching the high half.
std::uint64_t Mix(std::uint64_t a, std::uint64_t b) {
    __extension__ using Wide = unsigned __int128;
    const Wide product = static_cast<Wide>(a ^ 0x243F6A8885A308D3ULL) * (b ^ 0x13198A2E03707344ULL);
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// In the hash table, a text of up to 8 bytes is kept as its key: texts hold
// no NUL, so that key is the whole text. A longer text is kept as this byte
// and 56 bits of its hash; no key begins with it, as it is a folded-away
// letter.
constexpr std::uint64_t kLongMark = 'a';

// A text made ready for the lookups: its sort key (its first 8 folded bytes,
// big-endian) and the hash of its folded bytes.
struct Probe {
    std::string_view text;
    std::uint64_t key;
    std::uint64_t hash;
    bool is_long;  // longer than 8 bytes

    // What the hash table keeps of the text.
    std::uint64_t Stored() const {
        return is_long ? kLongMark << 56 | (hash >> 8 & 0x00FFFFFFFFFFFFFFULL) : key;
    }
};

// A text of at most 8 bytes, cut at its first NUL.
[[gnu::always_inline]] inline Probe MakeShortProbe(std::string_view text) {
    std::size_t n = text.size();
    std::uint64_t word = n == 8 ? Load64(text.data()) : LoadShort(text.data(), n);
    // The lowest marked byte is the first zero one; those past n are padding.
    const std::uint64_t zeros = (word - kOnes) & ~word & kHighBits;
    if (zeros != 0) {
        const auto nul = static_cast<std::size_t>(std::countr_zero(zeros)) / 8;
        if (nul < n) {
            n = nul;
            word = nul == 0 ? 0 : word & (~std::uint64_t{0} >> (64 - 8 * nul));
        }
    }
    word = FoldWord(word);
    return {text.substr(0, n), ByteSwap(word), Mix(word, n), false};
}

// The probe of a text of at most 8 bytes from its key alone, with the text
// left out. Such a key is the whole text, zero after its last byte; a key
// without a zero byte comes from a text of 8 bytes or longer, and only the
// caller knows which.
Probe ProbeOfKey(std::uint64_t key) {
    const std::size_t n = key == 0 ? 0 : 8 - static_cast<std::size_t>(std::countr_zero(key)) / 8;
    return {{}, key, Mix(ByteSwap(key), n), false};
}

// A text of more than 8 bytes, cut at its first NUL.
Probe MakeLongProbe(std::string_view text) {
    text = UpToNul(text);
    if (text.size() <= 8) {
        return MakeShortProbe(text);
    }
    const char* p = text.data();
    const std::size_t n = text.size();
    const std::uint64_t first = FoldWord(Load64(p));
    std::uint64_t hash = Mix(first, n);
    for (std::size_t i = 8; i + 8 <= n; i += 8) {
        hash = Mix(hash, FoldWord(Load64(p + i)));
    }
    if (n % 8 != 0) {
        hash = Mix(hash, FoldWord(Load64(p + n - 8)));
    }
    return {text, ByteSwap(first), hash, true};
}

// Calls are short: their probe is made inline.
[[gnu::always_inline]] inline Probe MakeProbe(std::string_view text) {
    return text.size() <= 8 ? MakeShortProbe(text) : MakeLongProbe(text);
}

// Binary searches over n ascending keys without a branch on the keys, so
// that the processor need not guess the way: how many keys are below `key`,
// and how many are not above it. Each step also asks early for the two keys
// that the next step may read.
template <bool kOrEqual>
std::size_t CountUpTo(const std::uint64_t* keys, std::size_t n, std::uint64_t key) {
    if (n == 0) {
        return 0;
    }
    const std::uint64_t* base = keys;
    while (n > 1) {
        const std::size_t half = n / 2;
        __builtin_prefetch(base + half / 2);
        __builtin_prefetch(base + half + half / 2);
        base = (kOrEqual ? base[half] <= key : base[half] < key) ? base + half : base;
        n -= half;
    }
    return static_cast<std::size_t>(base - keys) +
           ((kOrEqual ? *base <= key : *base < key) ? 1 : 0);
}

std::size_t CountBelow(const std::uint64_t* keys, std::size_t n, std::uint64_t key) {
    return CountUpTo<false>(keys, n, key);
}

std::size_t CountNotAbove(const std::uint64_t* keys, std::size_t n, std::uint64_t key) {
    return CountUpTo<true>(keys, n, key);
}

std::size_t RoundUpToStep(std::size_t n) {
    return (n + kChunkStep - 1) / kChunkStep * kChunkStep;
}

// Room for `extra` more elements, growing by half; only this may throw.
template <typename T>
void ReserveMore(std::vector<T>& v, std::size_t extra) {
    if (v.capacity() - v.size() < extra) {
        v.reserve(std::max(v.size() + extra, v.capacity() + v.capacity() / 2));
    }
}

// Needs room for EntrySize(text.size()) more bytes.
void AppendEntry(std::vector<char>& arena, std::string_view text) {
    if (text.size() < kLongText) {
        arena.push_back(static_cast<char>(text.size()));
    } else {
        const auto length = static_cast<std::uint32_t>(text.size());
        arena.push_back(static_cast<char>(kLongText));
        for (int shift = 0; shift < 32; shift += 8) {
            arena.push_back(static_cast<char>((length >> shift) & 0xFF));
        }
    }
    arena.insert(arena.end(), text.begin(), text.end());
}

// Gives back the room of a chunk vector that has two steps or more unused.
template <typename T>
void ShrinkSparse(std::vector<T>& v) {
    if (v.capacity() >= v.size() + 2 * kChunkStep) {
        try {
            std::vector<T> tight;
            tight.reserve(RoundUpToStep(v.size() + 1));
            tight.assign(v.begin(), v.end());
            v.swap(tight);
        } catch (const std::bad_alloc&) {
            // Keeping the room is harmless.
        }
    }
}

}  // namespace

struct CallList::Impl {
    struct Chunk {
        std::vector<std::uint32_t> ids;
        std::vector<std::uint64_t> keys;  // sorted lists only, parallel to ids

        std::size_t Size() const { return ids.size(); }
    };

    explicit Impl(Kind k) : kind(k) {}

    Kind kind;

    // The texts; an id is an offset here.
    std::vector<char> arena;
    std::int32_t live = 0;
    std::uint32_t dead = 0;

    // Text to head id, in three parallel arrays: a byte of the hash (0 for
    // an empty slot), the text as the table keeps it (Probe::Stored()), and
    // the id. Most lookups of a missing text end in the first array, small
    // enough to stay in the cache; those of a present text of up to 8 bytes
    // end in the second. Later equal entries are in dups.
    std::vector<std::uint8_t> tags;
    std::vector<std::uint64_t> stored;
    std::vector<std::uint32_t> heads;
    unsigned shift = 64;  // the home slot is the hash's top bits
    std::uint32_t used = 0;
    std::set<std::pair<std::uint64_t, std::uint32_t>> dups;

    // The order.
    std::vector<Chunk> chunks;
    std::vector<std::uint64_t> firsts;
    std::vector<std::uint32_t> fenwick;

    std::uint64_t revision = 0;

    bool Sorted() const { return kind == Kind::kSorted; }
    std::string_view Text(std::uint32_t id) const {
        const auto* p = reinterpret_cast<const unsigned char*>(arena.data() + id);
        if (p[0] != kLongText) {
            return {arena.data() + id + 1, p[0]};
        }
        const std::size_t length = std::size_t{p[1]} | std::size_t{p[2]} << 8 |
                                   std::size_t{p[3]} << 16 | std::size_t{p[4]} << 24;
        return {arena.data() + id + 5, length};
    }

    std::uint64_t FirstOf(const Chunk& chunk) const {
        return Sorted() ? chunk.keys.front() : chunk.ids.front();
    }

    // --- Hash table (linear probing, deletion by backward shift) ---

    static std::uint8_t TagOf(std::uint64_t hash) {
        const auto tag = static_cast<std::uint8_t>(hash);
        return tag == 0 ? 1 : tag;
    }

    std::size_t Mask() const { return tags.size() - 1; }
    std::size_t Home(std::uint64_t hash) const { return hash >> shift; }

    // The slot of the probe's text; kNone when it is not there.
    std::size_t FindHead(const Probe& probe) const {
        if (tags.empty()) {
            return kNone;
        }
        const std::uint8_t tag = TagOf(probe.hash);
        const std::uint64_t want = probe.Stored();
        // A text that is there is found in the home slot most of the time:
        // fetch its stored text together with the tags.
        __builtin_prefetch(stored.data() + Home(probe.hash));
        for (std::size_t i = Home(probe.hash);; i = (i + 1) & Mask()) {
            const std::uint8_t t = tags[i];
            if (t == 0) {
                return kNone;
            }
            if (t == tag && stored[i] == want &&
                (!probe.is_long || EqualFolded(probe.text, Text(heads[i]), 0))) {
                return i;
            }
        }
    }

    // For callers of FindHead that go on to read the head's id.
    void PrefetchHead(const Probe& probe) const {
        if (!heads.empty()) {
            __builtin_prefetch(heads.data() + Home(probe.hash));
        }
    }

    // The hash of the text in an occupied slot.
    std::uint64_t HashAt(std::size_t i) const {
        const std::uint64_t value = stored[i];
        return value >> 56 == kLongMark ? MakeProbe(Text(heads[i])).hash : ProbeOfKey(value).hash;
    }

    // Room for one more head, keeping the load at most kMaxLoad.
    void ReserveSlot() {
        if ((std::uint64_t{used} + 1) * kMaxLoadDen <= std::uint64_t{tags.size()} * kMaxLoadNum) {
            return;
        }
        const std::size_t capacity = tags.empty() ? 16 : tags.size() * 2;
        const unsigned new_shift = 64 - static_cast<unsigned>(std::countr_zero(capacity));
        std::vector<std::uint8_t> new_tags(capacity);
        std::vector<std::uint64_t> new_stored(capacity);
        std::vector<std::uint32_t> new_heads(capacity);
        for (std::size_t i = 0; i < tags.size(); ++i) {
            if (tags[i] != 0) {
                std::size_t j = HashAt(i) >> new_shift;
                while (new_tags[j] != 0) {
                    j = (j + 1) & (capacity - 1);
                }
                new_tags[j] = tags[i];
                new_stored[j] = stored[i];
                new_heads[j] = heads[i];
            }
        }
        tags.swap(new_tags);
        stored.swap(new_stored);
        heads.swap(new_heads);
        shift = new_shift;
    }

    // Needs a slot reserved.
    void PlaceHead(const Probe& probe, std::uint32_t id) {
        std::size_t i = Home(probe.hash);
        while (tags[i] != 0) {
            i = (i + 1) & Mask();
        }
        tags[i] = TagOf(probe.hash);
        stored[i] = probe.Stored();
        heads[i] = id;
        ++used;
    }

    void EraseSlot(std::size_t hole) {
        for (std::size_t j = (hole + 1) & Mask(); tags[j] != 0; j = (j + 1) & Mask()) {
            const std::size_t home = Home(HashAt(j));
            // The entry at j may fill the hole when the hole lies on its way
            // from home to j.
            const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
            if (!stays) {
                tags[hole] = tags[j];
                stored[hole] = stored[j];
                heads[hole] = heads[j];
                hole = j;
            }
        }
        tags[hole] = 0;
        --used;
    }

    // Takes a deleted entry out of the lookups; `key` is its key, when known.
    void Unindex(std::uint32_t id, const std::uint64_t* key) {
        // A key that ends in a zero byte comes from a text of fewer than 8
        // bytes, which spares a look at the arena.
        const bool short_key = key != nullptr && (*key & 0xFF) == 0;
        const Probe probe = short_key ? ProbeOfKey(*key) : MakeProbe(Text(id));
        PrefetchHead(probe);
        const std::size_t slot = FindHead(probe);
        if (heads[slot] != id) {
            dups.erase({probe.hash, id});
            return;
        }
        // The head goes: its successor is the smallest later id with the same text.
        if (!dups.empty()) {
            const std::string_view text = Text(id);
            for (auto it = dups.lower_bound({probe.hash, 0});
                 it != dups.end() && it->first == probe.hash; ++it) {
                if (EqualFolded(Text(it->second), text, 0)) {
                    heads[slot] = it->second;
                    dups.erase(it);
                    return;
                }
            }
        }
        EraseSlot(slot);
    }

    // --- Fenwick tree over chunk sizes ---

    std::size_t Prefix(std::size_t chunk) const {
        std::size_t sum = 0;
        for (std::size_t i = chunk; i > 0; i &= i - 1) {
            sum += fenwick[i - 1];
        }
        return sum;
    }

    void Grew(std::size_t chunk) {
        for (std::size_t i = chunk + 1; i <= fenwick.size(); i += i & (~i + 1)) {
            ++fenwick[i - 1];
        }
    }

    void Shrank(std::size_t chunk) {
        for (std::size_t i = chunk + 1; i <= fenwick.size(); i += i & (~i + 1)) {
            --fenwick[i - 1];
        }
    }

    // Needs room for chunks.size() entries in fenwick.
    void RebuildFenwick() {
        const std::size_t n = chunks.size();
        fenwick.resize(n);
        for (std::size_t i = 1; i <= n; ++i) {
            fenwick[i - 1] = static_cast<std::uint32_t>(chunks[i - 1].Size());
        }
        for (std::size_t i = 1; i <= n; ++i) {
            const std::size_t parent = i + (i & (~i + 1));
            if (parent <= n) {
                fenwick[parent - 1] += fenwick[i - 1];
            }
        }
    }

    // The chunk and the offset in it of a 0-based index below the count.
    std::pair<std::size_t, std::size_t> Locate(std::size_t index) const {
        std::size_t pos = 0;
        for (std::size_t step = std::bit_floor(fenwick.size()); step != 0; step >>= 1) {
            if (pos + step <= fenwick.size() && fenwick[pos + step - 1] <= index) {
                pos += step;
                index -= fenwick[pos - 1];
            }
        }
        return {pos, index};
    }

    // --- Positions ---

    // How many of the n ascending keys are below the probe (upper == false)
    // or not above it (upper == true), where id_at(i) gives the id of the
    // entry of keys[i]. Equal keys are told apart by the texts only when the
    // probe's text is 8 bytes or longer; a shorter one is its key.
    template <typename IdAt>
    std::size_t CountBefore(const std::uint64_t* keys, std::size_t n, const Probe& probe,
                            bool upper, IdAt id_at) const {
        if (probe.text.size() < 8) {
            return upper ? CountNotAbove(keys, n, probe.key) : CountBelow(keys, n, probe.key);
        }
        std::size_t lo = CountBelow(keys, n, probe.key);
        std::size_t hi = lo + CountNotAbove(keys + lo, n - lo, probe.key);
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            const int order = CompareFolded(probe.text, Text(id_at(mid)), 8);
            if (upper ? order >= 0 : order > 0) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return lo;
    }

    // In a sorted list, the first position whose entry is not below the probe
    // (upper == false) or above it (upper == true).
    std::pair<std::size_t, std::size_t> Bound(const Probe& probe, bool upper) const {
        const std::size_t before =
            CountBefore(firsts.data(), firsts.size(), probe, upper,
                        [&](std::size_t i) { return chunks[i].ids.front(); });
        const std::size_t chunk = before == 0 ? 0 : before - 1;
        const Chunk& c = chunks[chunk];
        return {chunk, CountBefore(c.keys.data(), c.Size(), probe, upper,
                                   [&](std::size_t i) { return c.ids[i]; })};
    }

    // In an unsorted list, the index of a live id.
    std::size_t IndexOfId(std::uint32_t id) const {
        const auto chunk_it = std::upper_bound(firsts.begin(), firsts.end(), std::uint64_t{id});
        const std::size_t chunk = static_cast<std::size_t>(chunk_it - firsts.begin()) - 1;
        const std::vector<std::uint32_t>& ids = chunks[chunk].ids;
        const auto it = std::lower_bound(ids.begin(), ids.end(), id);
        return Prefix(chunk) + static_cast<std::size_t>(it - ids.begin());
    }

    // --- Chunks ---

    void ReserveChunk(Chunk& chunk, std::size_t size) const {
        if (chunk.ids.capacity() < size) {
            chunk.ids.reserve(RoundUpToStep(size));
        }
        if (Sorted() && chunk.keys.capacity() < size) {
            chunk.keys.reserve(RoundUpToStep(size));
        }
    }

    // Splits a chunk in halves; all or nothing.
    void Split(std::size_t index) {
        ReserveMore(chunks, 1);
        ReserveMore(firsts, 1);
        ReserveMore(fenwick, 1);
        Chunk& old = chunks[index];
        const std::size_t half = old.Size() / 2;
        Chunk lo;
        Chunk hi;
        ReserveChunk(lo, half + 1);
        ReserveChunk(hi, old.Size() - half + 1);

        lo.ids.assign(old.ids.begin(), old.ids.begin() + half);
        hi.ids.assign(old.ids.begin() + half, old.ids.end());
        if (Sorted()) {
            lo.keys.assign(old.keys.begin(), old.keys.begin() + half);
            hi.keys.assign(old.keys.begin() + half, old.keys.end());
        }
        const std::uint64_t hi_first = FirstOf(hi);
        chunks[index] = std::move(lo);
        chunks.insert(chunks.begin() + index + 1, std::move(hi));
        firsts.insert(firsts.begin() + index + 1, hi_first);
        RebuildFenwick();
    }

    void RemoveChunk(std::size_t index) {
        chunks.erase(chunks.begin() + index);
        firsts.erase(firsts.begin() + index);
        RebuildFenwick();
    }

    // Keeps every chunk but a lone one at kMinChunk entries or more, by
    // joining a small chunk to a neighbour or sharing the neighbour's entries.
    void Rebalance(std::size_t index) {
        if (chunks[index].Size() >= kMinChunk || chunks.size() == 1) {
            return;
        }
        std::size_t left = index;
        if (index + 1 == chunks.size() ||
            (index > 0 && chunks[index - 1].Size() <= chunks[index + 1].Size())) {
            left = index - 1;
        }
        Chunk& l = chunks[left];
        Chunk& r = chunks[left + 1];
        const std::size_t total = l.Size() + r.Size();
        const std::size_t target = total <= kMaxChunk ? total : total / 2;
        try {
            ReserveChunk(l.Size() < target ? l : r, total <= kMaxChunk ? total : total - target);
        } catch (const std::bad_alloc&) {
            return;  // a small chunk is still a valid one
        }
        if (total <= kMaxChunk) {
            l.ids.insert(l.ids.end(), r.ids.begin(), r.ids.end());
            l.keys.insert(l.keys.end(), r.keys.begin(), r.keys.end());
            RemoveChunk(left + 1);
            return;
        }
        if (l.Size() < target) {
            const auto n = static_cast<std::ptrdiff_t>(target - l.Size());
            l.ids.insert(l.ids.end(), r.ids.begin(), r.ids.begin() + n);
            r.ids.erase(r.ids.begin(), r.ids.begin() + n);
            if (Sorted()) {
                l.keys.insert(l.keys.end(), r.keys.begin(), r.keys.begin() + n);
                r.keys.erase(r.keys.begin(), r.keys.begin() + n);
            }
            ShrinkSparse(r.ids);
            ShrinkSparse(r.keys);
        } else {
            const auto n = static_cast<std::ptrdiff_t>(l.Size() - target);
            r.ids.insert(r.ids.begin(), l.ids.end() - n, l.ids.end());
            l.ids.erase(l.ids.end() - n, l.ids.end());
            if (Sorted()) {
                r.keys.insert(r.keys.begin(), l.keys.end() - n, l.keys.end());
                l.keys.erase(l.keys.end() - n, l.keys.end());
            }
            ShrinkSparse(l.ids);
            ShrinkSparse(l.keys);
        }
        firsts[left + 1] = FirstOf(r);
        RebuildFenwick();
    }

    // Moves the live entries' texts together, in their id order, and drops
    // those of deleted ones. Gives up, changing nothing, when memory is short.
    bool Compact() {
        std::vector<std::uint32_t> old_ids;
        std::vector<std::uint32_t> new_ids;
        std::vector<char> new_arena;
        std::set<std::pair<std::uint64_t, std::uint32_t>> new_dups;
        const auto renumber = [&](std::uint32_t id) {
            const auto it = std::lower_bound(old_ids.begin(), old_ids.end(), id);
            return new_ids[static_cast<std::size_t>(it - old_ids.begin())];
        };
        try {
            old_ids.reserve(static_cast<std::size_t>(live));
            for (const Chunk& chunk : chunks) {
                old_ids.insert(old_ids.end(), chunk.ids.begin(), chunk.ids.end());
            }
            if (Sorted()) {
                std::sort(old_ids.begin(), old_ids.end());
            }
            std::size_t bytes = 0;
            for (const std::uint32_t id : old_ids) {
                bytes += EntrySize(Text(id).size());
            }
            new_arena.reserve(bytes);
            new_ids.reserve(old_ids.size());
            for (const std::uint32_t id : old_ids) {
                new_ids.push_back(static_cast<std::uint32_t>(new_arena.size()));
                AppendEntry(new_arena, Text(id));
            }
            for (const auto& [hash, id] : dups) {
                new_dups.emplace_hint(new_dups.end(), hash, renumber(id));
            }
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (std::size_t c = 0; c < chunks.size(); ++c) {
            for (std::uint32_t& id : chunks[c].ids) {
                id = renumber(id);
            }
            if (!Sorted()) {
                firsts[c] = chunks[c].ids.front();
            }
        }
        for (std::size_t i = 0; i < tags.size(); ++i) {
            if (tags[i] != 0) {
                heads[i] = renumber(heads[i]);
            }
        }
        arena.swap(new_arena);
        dups.swap(new_dups);
        dead = 0;
        return true;
    }

    // --- Operations ---

    std::int32_t Add(std::string_view whole) {
        if (live == kMaxCount) {
            throw ListFullError();
        }
        const Probe probe = MakeProbe(whole);
        const std::string_view text = probe.text;
        if (text.size() > kMaxArena || EntrySize(text.size()) > kMaxArena - arena.size()) {
            if (text.size() > kMaxArena || dead == 0 || !Compact() ||
                EntrySize(text.size()) > kMaxArena - arena.size()) {
                throw ListFullError();
            }
        }
        const auto id = static_cast<std::uint32_t>(arena.size());
        std::size_t head = kNone;
        std::size_t chunk = 0;
        std::size_t pos = 0;
        bool new_chunk = false;
        Chunk fresh;

        // Everything that may fail comes first and leaves the entries as they were.
        try {
            ReserveMore(arena, EntrySize(text.size()));
            head = FindHead(probe);
            if (head == kNone) {
                ReserveSlot();
            }
            if (chunks.empty() || (!Sorted() && chunks.back().Size() == kMaxChunk)) {
                new_chunk = true;
                ReserveChunk(fresh, 1);
                ReserveMore(chunks, 1);
                ReserveMore(firsts, 1);
                ReserveMore(fenwick, 1);
            } else {
                if (Sorted()) {
                    std::tie(chunk, pos) = Bound(probe, true);
                    if (chunks[chunk].Size() == kMaxChunk) {
                        Split(chunk);
                        const std::size_t half = kMaxChunk / 2;
                        if (pos > half) {
                            ++chunk;
                            pos -= half;
                        }
                    }
                } else {
                    chunk = chunks.size() - 1;
                    pos = chunks.back().Size();
                }
                ReserveChunk(chunks[chunk], chunks[chunk].Size() + 1);
            }
            if (head != kNone) {
                dups.emplace(probe.hash, id);
            }
        } catch (const std::bad_alloc&) {
            throw ListFullError();
        } catch (const std::length_error&) {
            throw ListFullError();
        }

        AppendEntry(arena, text);
        if (head == kNone) {
            PlaceHead(probe, id);
        }
        const std::uint64_t first = Sorted() ? probe.key : id;
        if (new_chunk) {
            fresh.ids.push_back(id);
            if (Sorted()) {
                fresh.keys.push_back(probe.key);
            }
            chunk = chunks.size();
            pos = 0;
            chunks.push_back(std::move(fresh));
            firsts.push_back(first);
            RebuildFenwick();
        } else {
            Chunk& c = chunks[chunk];
            c.ids.insert(c.ids.begin() + pos, id);
            if (Sorted()) {
                c.keys.insert(c.keys.begin() + pos, probe.key);
            }
            if (pos == 0) {
                firsts[chunk] = first;
            }
            Grew(chunk);
        }
        ++live;
        ++revision;
        return static_cast<std::int32_t>(Prefix(chunk) + pos);
    }

    void Delete(std::int32_t index) {
        if (index < 0 || index >= live) {
            return;
        }
        const auto [chunk, pos] = Locate(static_cast<std::size_t>(index));
        Chunk& c = chunks[chunk];
        Unindex(c.ids[pos], Sorted() ? &c.keys[pos] : nullptr);
        c.ids.erase(c.ids.begin() + pos);
        if (Sorted()) {
            c.keys.erase(c.keys.begin() + pos);
        }
        --live;
        ++dead;
        ++revision;
        if (c.ids.empty()) {
            RemoveChunk(chunk);
        } else {
            Shrank(chunk);
            if (pos == 0) {
                firsts[chunk] = FirstOf(c);
            }
            ShrinkSparse(c.ids);
            ShrinkSparse(c.keys);
            Rebalance(chunk);
        }
        if (dead >= kMinDeadForCompaction && dead > static_cast<std::uint32_t>(live)) {
            Compact();
        }
    }

    std::int32_t IndexOf(std::string_view text) const {
        const Probe probe = MakeProbe(text);
        if (!Sorted()) {
            PrefetchHead(probe);
        }
        const std::size_t head = FindHead(probe);
        if (head == kNone) {
            return -1;
        }
        if (!Sorted()) {
            return static_cast<std::int32_t>(IndexOfId(heads[head]));
        }
        const auto [chunk, pos] = Bound(probe, false);
        return static_cast<std::int32_t>(Prefix(chunk) + pos);
    }

    bool Contains(std::string_view text) const { return FindHead(MakeProbe(text)) != kNone; }

    std::string_view At(std::int32_t index) const {
        if (index < 0 || index >= live) {
            return {};
        }
        const auto [chunk, pos] = Locate(static_cast<std::size_t>(index));
        return Text(chunks[chunk].ids[pos]);
    }
};

CallList::CallList(Kind kind) : impl_(std::make_unique<Impl>(kind)) {}
CallList::~CallList() = default;
CallList::CallList(CallList&&) noexcept = default;
CallList& CallList::operator=(CallList&&) noexcept = default;

CallList::Kind CallList::GetKind() const {
    return impl_->kind;
}

std::int32_t CallList::Count() const {
    return impl_->live;
}

std::int32_t CallList::Add(std::string_view text) {
    return impl_->Add(text);
}

void CallList::Delete(std::int32_t index) {
    impl_->Delete(index);
}

bool CallList::Contains(std::string_view text) const {
    return impl_->Contains(text);
}

std::int32_t CallList::IndexOf(std::string_view text) const {
    return impl_->IndexOf(text);
}

void CallList::Clear() {
    const std::uint64_t revision = impl_->revision;
    *impl_ = Impl(impl_->kind);
    impl_->revision = revision + 1;
}

std::string_view CallList::At(std::int32_t index) const {
    return impl_->At(index);
}

std::uint64_t CallList::Revision() const {
    return impl_->revision;
}

}  // namespace brevlan
