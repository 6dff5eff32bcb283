#include "engine/call_list.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/ascii.h"
#include "engine/bytes.h"
#include "engine/io_error.h"

namespace brevlan {

std::string_view CallList::At(std::int32_t index) const {
    if (index < 0 || index >= Count()) {
        return {};
    }
    if (source_ != nullptr) {
        return source_->TextAt(index);
    }
    const auto i = static_cast<std::size_t>(index);
    const std::uint32_t begin = i == 0 ? 0 : ends_[i - 1];
    return {texts_.data() + begin, ends_[i] - begin};
}

void CallList::Clear() {
    texts_.clear();
    ends_.clear();
    ++revision_;
}

void CallList::Append(std::string_view text) {
    if (ends_.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) ||
        text.size() > std::numeric_limits<std::uint32_t>::max() - texts_.size()) {
        throw ListFullError();
    }
    try {
        // Room for the end first (growing as push_back does), so that a
        // failure leaves no text without its entry.
        if (ends_.size() == ends_.capacity()) {
            ends_.reserve(std::max<std::size_t>(ends_.capacity() * 2, 16));
        }
        texts_.insert(texts_.end(), text.begin(), text.end());
        ends_.push_back(static_cast<std::uint32_t>(texts_.size()));
    } catch (const std::bad_alloc&) {
        texts_.resize(ends_.empty() ? 0 : ends_.back());
        throw ListFullError();
    } catch (const std::length_error&) {
        throw ListFullError();
    }
    ++revision_;
}

namespace {

// A call as the index keeps it: a folded text of up to 15 bytes in place,
// its length in the last byte; a longer one as its first 8 folded bytes and
// its number among the long calls, with 0xFF in the last byte. Texts hold no
// NUL, so the bytes after a short text are zeros. Either way the first 8
// bytes are the text's, which puts most keys in order without their texts.
struct Key {
    std::uint64_t low = 0;
    std::uint64_t high = 0;

    bool operator==(const Key&) const = default;
    template <typename H>
    friend H AbslHashValue(H state, const Key& key) {
        return H::combine(std::move(state), key.low, key.high);
    }
};

constexpr unsigned char kLongMark = 0xFF;

unsigned char Fold(char c) {
    return FoldUpper(static_cast<unsigned char>(c));
}

std::string_view UpToNul(std::string_view text) {
    const std::size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// A key's 16 bytes lie in it in order: `low`'s, then `high`'s.
static_assert(sizeof(Key) == 16);

enum class State : unsigned char { kOnce, kMulti };

// Most calls are of up to 7 bytes: such a call is kept as one word, its
// folded bytes from the lowest up and its length in the top byte, whose top
// bit tells a multi-QSO call. A table of words is a third of the size of one
// of keys and their states, and its lookups miss the cache less often.
constexpr std::uint64_t kMultiBit = std::uint64_t{0x80} << 56;

// A key looked up with the hash that its CallKey brought: the table takes the
// hash from it rather than hashing it again.
struct HashedKey {
    Key key;
    std::size_t hash;
};

// A word's hash, which its kMultiBit takes no part in.
struct WordHash {
    std::size_t operator()(std::uint64_t word) const {
        return absl::Hash<std::uint64_t>()(word & ~kMultiBit);
    }
};

// The calls of up to 7 bytes as words in one array, found by linear probing
// from the slot that the word's hash picks: a lookup reads one cache line,
// where a table with its control bytes apart reads two. A slot holds its
// word with kTakenBit set, or 0 when it is free; the table doubles when
// four fifths of its slots are taken. A fuller table makes searches longer,
// but those stay within a line or two, where a table twice the size would
// miss the cache twice as often: 8 bytes a word keep the table of a log of
// 400,000 calls within 4 MB.
class WordTable {
  public:
    // The slot of the word (without kMultiBit), added with the bits of
    // `word` and `first` as its first record when it is not in the table
    // yet, as `added` then tells. Throws std::bad_alloc. Always made part of
    // each tally, which calls it for nearly every record: a call of its own
    // costs a few nanoseconds a record.
    __attribute__((always_inline)) std::uint64_t& Find(std::uint64_t word, std::size_t hash,
                                                       std::uint32_t first, bool& added) {
        if (5 * (size_ + 1) > 4 * slots_.size()) {
            Grow();
        }
        const std::size_t mask = slots_.size() - 1;
        const std::uint64_t taken = word | kTakenBit;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            std::uint64_t& slot = slots_[i];
            if ((slot & ~kMultiBit) == taken) {
                added = false;
                return slot;
            }
            if (slot == 0) {
                slot = taken;
                firsts_[i] = first;
                ++size_;
                added = true;
                return slot;
            }
        }
    }
    // Asks for the slot that the hash picks, and its first record, which an
    // added word writes, to be brought into the cache.
    void Prefetch(std::size_t hash) const {
        if (!slots_.empty()) {
            const std::size_t i = hash & (slots_.size() - 1);
            __builtin_prefetch(slots_.data() + i);
            __builtin_prefetch(firsts_.data() + i, 1);
        }
    }
    // Hands every word in the table, with its kMultiBit, and its first
    // record to `each`.
    template <typename Each>
    void ForEach(Each each) const {
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (const std::uint64_t slot = slots_[i]; slot != 0) {
                each(slot & ~kTakenBit, firsts_[i]);
            }
        }
    }

    // The bit that marks a slot as taken: words have a length of up to 7 in
    // the low bits of their top byte, so this one is free.
    static constexpr std::uint64_t kTakenBit = std::uint64_t{0x40} << 56;

  private:
    // The first table's slots, 8 KiB of them: the table grows with the log,
    // so that a small log costs little memory.
    static constexpr std::size_t kFirstSlots = 1024;

    // Doubles the slots, those of the old table kept at its front, and moves
    // each word, with its first record, to where the larger table looks for
    // it, in the order of the old slots, without a second table.
    //
    // A word placed so stays where it is: its search, from the slot that its
    // hash picks in the larger table to the slot where it lands, passes only
    // slots that are already done. A word whose hash picks the same slot of
    // the lower half as before lands at the latest where it was, as the
    // slots from there up to it were taken by words before it, which are
    // done. One whose hash now picks a slot of the upper half lands there,
    // among words moved, or past the last slot at the first ones, which are
    // done as well. Only the words that a search in the old table found past
    // its last slot, at its first slots, would break this: they are taken
    // out first and put back last.
    void Grow() {
        if (slots_.empty()) {
            firsts_.resize(kFirstSlots);
            slots_.resize(kFirstSlots);
            return;
        }
        const std::size_t old_size = slots_.size();
        std::size_t wrapped_count = 0;
        if (slots_[old_size - 1] != 0) {
            while (slots_[wrapped_count] != 0) {
                ++wrapped_count;
            }
        }
        // What can fail comes first, so that a table that cannot grow stays as
        // it was (the first records may be longer than its slots then).
        std::vector<std::pair<std::uint64_t, std::uint32_t>> wrapped;
        wrapped.reserve(wrapped_count);
        firsts_.resize(2 * old_size);
        slots_.resize(2 * old_size);
        for (std::size_t i = 0; i < wrapped_count; ++i) {
            wrapped.emplace_back(std::exchange(slots_[i], 0), firsts_[i]);
        }
        const std::size_t mask = slots_.size() - 1;
        const auto place = [&](std::uint64_t slot, std::uint32_t first) {
            std::size_t j = WordHash()(slot & ~kTakenBit) & mask;
            while (slots_[j] != 0) {
                j = (j + 1) & mask;
            }
            slots_[j] = slot;
            firsts_[j] = first;
        };
        for (std::size_t i = wrapped_count; i < old_size; ++i) {
            if (slots_[i] != 0) {
                place(std::exchange(slots_[i], 0), firsts_[i]);
            }
        }
        for (const auto& [slot, first] : wrapped) {
            place(slot, first);
        }
    }

    // A power of two of them, or none before the first word.
    std::vector<std::uint64_t> slots_;
    // The number of the first record of each slot's word, beside the slot
    // rather than in it: 4 bytes a slot, which the split's set of one-QSO
    // records is made from.
    std::vector<std::uint32_t> firsts_;
    std::size_t size_ = 0;  // the slots taken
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

// The last of a key's 16 bytes.
unsigned char LastByte(const Key& key) {
    return static_cast<unsigned char>(std::endian::native == std::endian::little ? key.high >> 56
                                                                                 : key.high);
}

// A word loaded from eight bytes in memory, turned so that comparing two
// such words compares the bytes in memory order.
std::uint64_t ByteOrder(std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) {
        return __builtin_bswap64(word);
    }
    return word;
}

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

// The folded text of a call, up to its first NUL.
std::string FoldedCall(std::string_view call) {
    std::string folded(UpToNul(call));
    for (char& c : folded) {
        c = static_cast<char>(Fold(c));
    }
    return folded;
}

}  // namespace

// Keys in an order of the census's: the one-QSO list's, and its changes.
using Keys = std::vector<Key>;

struct CallCensus::Index final : CallList::Source {
    WordTable words;  // the calls of up to 7 bytes
    // The state of a call kept by its key, and the number of its first record.
    struct KeyEntry {
        std::uint32_t first;
        State state;
    };
    absl::flat_hash_map<Key, KeyEntry, KeyHash, KeyEq> calls;  // the others
    // The one-QSO calls in the list's order as it was last brought up to
    // date, and those that became or stopped being one-QSO calls since. When
    // more changed than the list holds (no one looked for a while: a run
    // without a window, or the start of one), the changes are no longer kept
    // and the next update sorts the one-QSO calls afresh, which costs less.
    // Until the list is first looked at, none are kept: a run without a
    // window never looks.
    Keys sorted;
    Keys merged;     // room for the next order of `sorted`
    Keys sort_room;  // room for a radix sort's passes
    Keys added;
    Keys removed;
    bool afresh = true;
    std::int64_t one_qso_count = 0;
    std::uint64_t records = 0;  // filed so far, each numbered by those before it
    // A bit for each record filed, set for those of one-QSO calls when they
    // were last asked for (OneQsoRecords).
    std::vector<std::uint64_t> one_qso_records;

    // Files the call of record number `record`. Throws std::bad_alloc, or
    // ListFullError when a record's number does not fit into the 4 bytes
    // that the census keeps of each call's first one.
    void File(const CallKey& call, std::uint64_t record, CallList& multi_qso);

    static constexpr std::size_t kMinChanges = 65536;

    void Changed(Keys& changes, const Key& key) {
        if (afresh) {
            return;
        }
        if (added.size() + removed.size() >= std::max(kMinChanges, sorted.size())) {
            afresh = true;
            Keys().swap(added);
            Keys().swap(removed);
            return;
        }
        changes.push_back(key);
    }
    // The long calls, folded, and their numbers.
    absl::flat_hash_map<std::string, std::uint32_t> long_numbers;
    std::vector<std::string> long_texts;

    static Key LongKey(std::uint32_t number, std::string_view folded) {
        unsigned char bytes[16] = {};
        std::memcpy(bytes, folded.data(), 8);
        std::memcpy(bytes + 8, &number, sizeof number);
        bytes[15] = kLongMark;
        Key key;
        std::memcpy(&key.low, bytes, 8);
        std::memcpy(&key.high, bytes + 8, 8);
        return key;
    }

    // The key of the same text as a word.
    static Key KeyOfWord(std::uint64_t word) {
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

    // The key of a long call's text (CallKey::text_), numbering a text not
    // seen before.
    Key LongKeyOf(std::string_view text) {
        std::string folded = FoldedCall(text);
        const auto next = static_cast<std::uint32_t>(long_texts.size());
        const auto [it, is_new] = long_numbers.try_emplace(folded, next);
        const Key key = LongKey(it->second, folded);
        if (is_new) {
            long_texts.push_back(std::move(folded));
        }
        return key;
    }

    // Whether the text of key a comes before that of key b, in byte order.
    bool Before(const Key& a, const Key& b) const {
        // The bytes in order are the words' bytes from the lowest up. Zeros
        // pad a short text, and no text holds a NUL, so the first 8 bytes
        // decide unless they are the same; then the rest of a short text,
        // whose length in the last byte decides nothing that the bytes
        // before have not, or a long text's whole.
        const std::uint64_t x = ByteOrder(a.low);
        const std::uint64_t y = ByteOrder(b.low);
        if (x != y) {
            return x < y;
        }
        if (LastByte(a) != kLongMark && LastByte(b) != kLongMark) {
            return ByteOrder(a.high) < ByteOrder(b.high);
        }
        return TextOf(a) < TextOf(b);
    }

    bool Update() override {
        if (afresh) {
            SortAfresh();
        } else if (!added.empty() || !removed.empty()) {
            MergeChanges();
        } else {
            return false;
        }
        return true;
    }
    std::int32_t Size() const override { return static_cast<std::int32_t>(sorted.size()); }
    std::string_view TextAt(std::int32_t index) const override {
        return TextOf(sorted[static_cast<std::size_t>(index)]);
    }

    void SortAfresh() {
        Keys().swap(sorted);
        std::size_t once = 0;
        words.ForEach([&](std::uint64_t word, std::uint32_t /*first*/) {
            once += (word & kMultiBit) == 0 ? 1 : 0;
        });
        for (const auto& [key, entry] : calls) {
            once += entry.state == State::kOnce ? 1 : 0;
        }
        sorted.reserve(once);
        words.ForEach([&](std::uint64_t word, std::uint32_t /*first*/) {
            if ((word & kMultiBit) == 0) {
                sorted.push_back(KeyOfWord(word));
            }
        });
        for (const auto& [key, entry] : calls) {
            if (entry.state == State::kOnce) {
                sorted.push_back(key);
            }
        }
        SortKeys(sorted);
        afresh = false;
    }

    // Puts keys in the order of their texts. Many keys are sorted by their
    // first 8 bytes a byte at a time (a radix sort, which takes a few passes
    // over them instead of a comparison for each pair it moves), and each run
    // of keys with the same first 8 bytes by Before; few by Before alone.
    void SortKeys(Keys& keys) {
        const auto before = [this](const Key& a, const Key& b) { return Before(a, b); };
        constexpr std::size_t kRadixFrom = 1024;
        if (keys.size() < kRadixFrom) {
            std::sort(keys.begin(), keys.end(), before);
            return;
        }
        sort_room.resize(keys.size());
        for (int shift = 0; shift < 64; shift += 8) {
            std::size_t counts[257] = {};
            for (const Key& key : keys) {
                ++counts[(ByteOrder(key.low) >> shift & 0xFF) + 1];
            }
            if (std::find(counts + 1, counts + 257, keys.size()) != counts + 257) {
                continue;  // every key has the same byte here
            }
            for (std::size_t i = 1; i < 257; ++i) {
                counts[i] += counts[i - 1];
            }
            for (const Key& key : keys) {
                sort_room[counts[ByteOrder(key.low) >> shift & 0xFF]++] = key;
            }
            keys.swap(sort_room);
        }
        for (auto run = keys.begin(); run != keys.end();) {
            const auto end = std::find_if(run + 1, keys.end(),
                                          [&](const Key& key) { return key.low != run->low; });
            if (end - run > 1) {
                std::sort(run, end, before);
            }
            run = end;
        }
    }

    void MergeChanges() {
        const auto before = [this](const Key& a, const Key& b) { return Before(a, b); };
        SortKeys(added);
        SortKeys(removed);
        // Merged into a second order kept for the purpose, then the removed
        // ones dropped in one walk. The second order keeps its memory and
        // grows by half when it must, as memory asked for anew costs a page
        // fault a page.
        merged.clear();
        if (const std::size_t size = sorted.size() + added.size(); size > merged.capacity()) {
            merged.reserve(size + size / 2);
        }
        std::merge(sorted.begin(), sorted.end(), added.begin(), added.end(),
                   std::back_inserter(merged), before);
        auto out = merged.begin();
        auto gone = removed.cbegin();
        for (const Key& key : merged) {
            while (gone != removed.cend() && Before(*gone, key)) {
                ++gone;
            }
            if (gone != removed.cend() && !Before(key, *gone)) {
                ++gone;  // a call added and removed again since is in both
                continue;
            }
            *out++ = key;
        }
        merged.erase(out, merged.end());
        sorted.swap(merged);
        added.clear();
        removed.clear();
    }

    // The folded text of a key, valid as long as the key is: a short one
    // lies in the key's own bytes, a long one in long_texts.
    std::string_view TextOf(const Key& key) const {
        const auto* bytes = reinterpret_cast<const char*>(&key);
        if (LastByte(key) == kLongMark) {
            std::uint32_t number = 0;
            std::memcpy(&number, bytes + 8, sizeof number);
            return long_texts[number];
        }
        return {bytes, LastByte(key)};
    }
};

CallCensus::CallCensus() : index_(std::make_unique<Index>()), one_qso_(index_.get()) {}
CallCensus::~CallCensus() = default;

void CallCensus::Clear() {
    *index_ = Index();
    one_qso_.Clear();
    multi_qso_.Clear();
}

void CallCensus::Tally(std::string_view call) {
    Tally(CallKey(call));
}

void CallCensus::Tally(const CallKey& call) {
    FileOrThrow(call, index_->records);
    ++index_->records;
}

void CallCensus::FileOrThrow(const CallKey& call, std::uint64_t record) {
    try {
        index_->File(call, record, multi_qso_);
    } catch (const std::bad_alloc&) {
        throw ListFullError();
    } catch (const std::length_error&) {
        throw ListFullError();
    }
}

void CallCensus::Index::File(const CallKey& call, std::uint64_t record, CallList& multi_qso) {
    if (record > std::numeric_limits<std::uint32_t>::max()) {
        throw ListFullError();
    }
    const auto first = static_cast<std::uint32_t>(record);
    if (call.kind_ == CallKey::Kind::kWord) {
        const std::uint64_t word = call.low_;
        bool is_new = false;
        std::uint64_t& slot = words.Find(word, call.hash_, first, is_new);
        if (is_new) {
            ++one_qso_count;
            Changed(added, KeyOfWord(word));
            return;
        }
        if ((slot & kMultiBit) != 0) {
            return;
        }
        const Key key = KeyOfWord(word);
        multi_qso.Append(TextOf(key));
        --one_qso_count;
        Changed(removed, key);
        slot |= kMultiBit;
        return;
    }
    const bool is_short = call.kind_ == CallKey::Kind::kShort;
    const Key key = is_short ? Key{call.low_, call.high_} : LongKeyOf(call.text_);
    const HashedKey hashed{key, is_short ? call.hash_ : KeyHash()(key)};
    bool is_new = false;
    const auto it = calls.lazy_emplace(hashed, [&](const auto& make) {
        make(key, KeyEntry{first, State::kOnce});
        is_new = true;
    });
    if (is_new) {
        ++one_qso_count;
        Changed(added, key);
        return;
    }
    if (it->second.state == State::kMulti) {
        return;
    }
    multi_qso.Append(TextOf(key));
    --one_qso_count;
    Changed(removed, key);
    it->second.state = State::kMulti;
}

std::int64_t CallCensus::OneQsoCount() const {
    return index_->one_qso_count;
}

CallCensus::RecordSet CallCensus::OneQsoRecords() {
    Index& index = *index_;
    // Each one-QSO call's first record is its only one: a walk through the
    // tables, in the order of their memory, finds them all.
    std::vector<std::uint64_t>& bits = index.one_qso_records;
    try {
        bits.assign(index.records / 64 + 1, 0);
    } catch (const std::bad_alloc&) {
        throw ListFullError();
    }
    const auto mark = [&](std::uint32_t record) {
        bits[record / 64] |= std::uint64_t{1} << (record % 64);
    };
    index.words.ForEach([&](std::uint64_t word, std::uint32_t first) {
        if ((word & kMultiBit) == 0) {
            mark(first);
        }
    });
    for (const auto& [key, entry] : index.calls) {
        if (entry.state == State::kOnce) {
            mark(entry.first);
        }
    }
    return {bits.data(), index.records};
}

void CallCensus::Prefetch(const CallKey& call) const {
    switch (call.kind_) {
        case CallKey::Kind::kWord:
            index_->words.Prefetch(call.hash_);
            break;
        case CallKey::Kind::kShort:
            index_->calls.prefetch(HashedKey{Key{call.low_, call.high_}, call.hash_});
            break;
        case CallKey::Kind::kLong:
            break;  // its number is found first, in a table of its own
    }
}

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
        hash_ = KeyHash()(Key{low_, high_});
        return;
#endif
        low_ = FoldWord(first & LowBytes(length)) | std::uint64_t{length} << 56;
        hash_ = WordHash()(low_);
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
        hash_ = KeyHash()(Key{low_, high_});
        return;
    }
    kind_ = Kind::kLong;
    text_ = UpToNul(call);
}

}  // namespace brevlan
