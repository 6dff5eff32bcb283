#include "call_census.h"

#include <absl/container/flat_hash_map.h>

#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "census_key.h"
#include "io_error.h"
#include "long_calls.h"
#include "one_qso_order.h"
#include "word_table.h"

namespace brevlan {

using census::HashedKey;
using census::Key;
using census::KeyHash;
using census::kMultiBit;

// The census's tables: the calls of up to 7 bytes as words (WordTable), the
// others by their 16-byte keys in abseil's map, the texts of the long ones
// (LongCalls), and the order of the one-QSO calls for the window.
struct CallCensus::Index final : census::OneQsoOrder {
    enum class State : unsigned char { kOnce, kMulti };
    // The state of a call kept by its key, and the number of its first record.
    struct KeyEntry {
        std::uint32_t first;
        State state;
    };

    census::WordTable words;                                           // the calls of up to 7 bytes
    absl::flat_hash_map<Key, KeyEntry, KeyHash, census::KeyEq> calls;  // the others
    census::LongCalls long_calls;
    std::int64_t one_qso_count = 0;
    std::uint64_t records = 0;  // filed so far, each numbered by those before it
    // A bit for each record filed, set for those of one-QSO calls when they
    // were last asked for (OneQsoRecords).
    std::vector<std::uint64_t> one_qso_records;

    // Files the call of record number `record`. Throws std::bad_alloc, or
    // ListFullError when a record's number does not fit into the 4 bytes
    // that the census keeps of each call's first one.
    void File(const CallKey& call, std::uint64_t record, CallList& multi_qso);

    void CollectOneQso(std::vector<Key>& keys) const override {
        std::size_t once = 0;
        words.ForEach([&](std::uint64_t word, std::uint32_t /*first*/) {
            once += (word & kMultiBit) == 0 ? 1 : 0;
        });
        for (const auto& [key, entry] : calls) {
            once += entry.state == State::kOnce ? 1 : 0;
        }
        keys.reserve(keys.size() + once);
        words.ForEach([&](std::uint64_t word, std::uint32_t /*first*/) {
            if ((word & kMultiBit) == 0) {
                keys.push_back(census::KeyOfWord(word));
            }
        });
        for (const auto& [key, entry] : calls) {
            if (entry.state == State::kOnce) {
                keys.push_back(key);
            }
        }
    }
    std::string_view TextOf(const Key& key) const override { return long_calls.TextOf(key); }
};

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
            Added(census::KeyOfWord(word));
            return;
        }
        if ((slot & kMultiBit) != 0) {
            return;
        }
        const Key key = census::KeyOfWord(word);
        multi_qso.Append(TextOf(key));
        --one_qso_count;
        Removed(key);
        slot |= kMultiBit;
        return;
    }
    const bool is_short = call.kind_ == CallKey::Kind::kShort;
    const Key key = is_short ? Key{call.low_, call.high_} : long_calls.KeyOf(call.text_);
    const HashedKey hashed{key, is_short ? call.hash_ : KeyHash()(key)};
    bool is_new = false;
    const auto it = calls.lazy_emplace(hashed, [&](const auto& make) {
        make(key, KeyEntry{first, State::kOnce});
        is_new = true;
    });
    if (is_new) {
        ++one_qso_count;
        Added(key);
        return;
    }
    if (it->second.state == State::kMulti) {
        return;
    }
    multi_qso.Append(TextOf(key));
    --one_qso_count;
    Removed(key);
    it->second.state = State::kMulti;
}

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
    try {
        index_->File(call, index_->records, multi_qso_);
    } catch (const std::bad_alloc&) {
        throw ListFullError();
    } catch (const std::length_error&) {
        throw ListFullError();
    }
    ++index_->records;
}

std::int64_t CallCensus::OneQsoCount() const {
    return index_->one_qso_count;
}

RecordSet CallCensus::OneQsoRecords() {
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
        if (entry.state == Index::State::kOnce) {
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

}  // namespace brevlan
