#include "one_qso_order.h"

#include <algorithm>
#include <iterator>

namespace brevlan::census {

bool OneQsoOrder::Update() {
    if (afresh_) {
        SortAfresh();
    } else if (!added_.empty() || !removed_.empty()) {
        MergeChanges();
    } else {
        return false;
    }
    return true;
}

void OneQsoOrder::Changed(std::vector<Key>& changes, const Key& key) {
    if (afresh_) {
        return;
    }
    if (added_.size() + removed_.size() >= std::max(kMinChanges, sorted_.size())) {
        afresh_ = true;
        std::vector<Key>().swap(added_);
        std::vector<Key>().swap(removed_);
        return;
    }
    changes.push_back(key);
}

void OneQsoOrder::SortAfresh() {
    std::vector<Key>().swap(sorted_);
    CollectOneQso(sorted_);
    SortKeys(sorted_);
    afresh_ = false;
}

// Puts keys in the order of their texts. Many keys are sorted by their
// first 8 bytes a byte at a time (a radix sort, which takes a few passes
// over them instead of a comparison for each pair it moves), and each run
// of keys with the same first 8 bytes by Before; few by Before alone.
void OneQsoOrder::SortKeys(std::vector<Key>& keys) {
    const auto before = [this](const Key& a, const Key& b) { return Before(a, b); };
    constexpr std::size_t kRadixFrom = 1024;
    if (keys.size() < kRadixFrom) {
        std::sort(keys.begin(), keys.end(), before);
        return;
    }
    sort_room_.resize(keys.size());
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
            sort_room_[counts[ByteOrder(key.low) >> shift & 0xFF]++] = key;
        }
        keys.swap(sort_room_);
    }
    for (auto run = keys.begin(); run != keys.end();) {
        const auto end =
            std::find_if(run + 1, keys.end(), [&](const Key& key) { return key.low != run->low; });
        if (end - run > 1) {
            std::sort(run, end, before);
        }
        run = end;
    }
}

void OneQsoOrder::MergeChanges() {
    const auto before = [this](const Key& a, const Key& b) { return Before(a, b); };
    SortKeys(added_);
    SortKeys(removed_);
    // Merged into a second order kept for the purpose, then the removed
    // ones dropped in one walk. The second order keeps its memory and
    // grows by half when it must, as memory asked for anew costs a page
    // fault a page.
    merged_.clear();
    if (const std::size_t size = sorted_.size() + added_.size(); size > merged_.capacity()) {
        merged_.reserve(size + size / 2);
    }
    std::merge(sorted_.begin(), sorted_.end(), added_.begin(), added_.end(),
               std::back_inserter(merged_), before);
    auto out = merged_.begin();
    auto gone = removed_.cbegin();
    for (const Key& key : merged_) {
        while (gone != removed_.cend() && Before(*gone, key)) {
            ++gone;
        }
        if (gone != removed_.cend() && !Before(key, *gone)) {
            ++gone;  // a call added and removed again since is in both
            continue;
        }
        *out++ = key;
    }
    merged_.erase(out, merged_.end());
    sorted_.swap(merged_);
    added_.clear();
    removed_.clear();
}

// Whether the text of key a comes before that of key b, in byte order.
bool OneQsoOrder::Before(const Key& a, const Key& b) const {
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

}  // namespace brevlan::census
