#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace brevlan {

// An ordered list of call texts, as the window shows it.
class CallList {
  public:
    // What holds a list's entries and keeps them up to date when the list is
    // looked at: the census brings the one-QSO list up to date only then,
    // not at every record, and serves its entries from its own order.
    class Source {
      public:
        virtual ~Source() = default;
        // Brings the entries up to date; true when they changed.
        virtual bool Update() = 0;
        virtual std::int32_t Size() const = 0;
        // The text of the entry at a 0-based index below Size(); valid until
        // the next Update.
        virtual std::string_view TextAt(std::int32_t index) const = 0;
    };

    CallList() = default;
    explicit CallList(Source* source) : source_(source) {}
    ~CallList() = default;
    CallList(const CallList&) = delete;
    CallList& operator=(const CallList&) = delete;

    // The number of entries.
    std::int32_t Count() const {
        Update();
        return source_ != nullptr ? source_->Size() : static_cast<std::int32_t>(ends_.size());
    }
    // The text of the entry at the 0-based index, or empty for an index out
    // of range; valid until the next change.
    std::string_view At(std::int32_t index) const;
    // A number that changes whenever the list changes (for views).
    std::uint64_t Revision() const {
        Update();
        return revision_;
    }

    // Removes all entries of a list without a source; of one with a source,
    // which has dropped its entries, tells the list's viewers it changed.
    void Clear();
    // Adds an entry at the end of a list without a source. Throws
    // ListFullError when the list cannot take another.
    void Append(std::string_view text);

  private:
    void Update() const {
        if (source_ != nullptr && source_->Update()) {
            ++revision_;
        }
    }

    Source* source_ = nullptr;
    std::vector<char> texts_;          // every entry's text, one after the other
    std::vector<std::uint32_t> ends_;  // where each ends in texts_
    mutable std::uint64_t revision_ = 0;
};

}  // namespace brevlan
