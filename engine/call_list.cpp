/*
 * Keeps the texts end to end in one buffer, with ends_ holding where each stops; when a source is
 * set, At asks it instead.
 */
#include "engine/call_list.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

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
    // A text starts where the one before it ends: with ends_ {4, 9}, index 1 begins at 4 and has 5
    // bytes.
    const std::uint32_t begin = i == 0 ? 0 : ends_[i - 1];
    return {texts_.data() + begin, ends_[i] - begin};
}

void CallList::Clear() {
    texts_.clear();
    ends_.clear();
    ++revision_;
}

void CallList::Append(std::string_view text) {
    // Subtracting keeps the size check from wrapping; texts_ stays within 32 bits, as its ends
    // must.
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
    // Reached only when the text and its end are both stored, so a failed Append leaves the
    // revision unchanged.
    ++revision_;
}

}  // namespace brevlan
