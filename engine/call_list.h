#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace brevlan {

// An ordered list of call texts, as the window shows it.
//
// Texts are compared with the ASCII letters a-z folded to A-Z; a text counts
// only up to its first NUL. A sorted list keeps its entries in byte order of
// the folded texts, equal entries in the order in which they were added; an
// unsorted list keeps them in the order of addition.
//
// Lookups go through a hash index and positions through a chunked order
// index, so that Add, Delete and IndexOf stay fast on lists of millions.
class CallList {
  public:
    enum class Kind { kSorted, kUnsorted };

    explicit CallList(Kind kind);
    ~CallList();
    CallList(CallList&&) noexcept;
    CallList& operator=(CallList&&) noexcept;
    CallList(const CallList&) = delete;
    CallList& operator=(const CallList&) = delete;

    Kind GetKind() const;

    // The number of entries.
    std::int32_t Count() const;
    // Adds an entry: in its sorted place, or at the end. Returns its index.
    // Throws ListFullError when the list cannot take another entry.
    std::int32_t Add(std::string_view text);
    // Removes the entry at the 0-based index; later entries move up by one.
    // An index out of range changes nothing.
    void Delete(std::int32_t index);
    // The 0-based index of the first entry whose whole text equals `text`,
    // letter case ignored; -1 when there is none. The empty text is found
    // like any other.
    std::int32_t IndexOf(std::string_view text) const;
    // Whether an entry equals `text`, letter case ignored: IndexOf(text) != -1,
    // without working out the position.
    bool Contains(std::string_view text) const;
    // Removes all entries.
    void Clear();

    // The text of the entry at the 0-based index (valid until the next change).
    std::string_view At(std::int32_t index) const;

    // A number that changes whenever the list changes (for views).
    std::uint64_t Revision() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace brevlan
