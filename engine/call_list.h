#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// A call as the census looks it up, found once for a record's call and then
// handed to Prefetch and to Tally, so that neither of them reads the
// call's text or hashes it again. It views the call's text when the text is
// longer than 7 bytes, and is valid as long as that text is.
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
        kWord,   // up to 7 bytes, as one word in low_
        kShort,  // 8 to 15 bytes, as the census's 16-byte key in low_ and high_
        kLong,   // more, by its text alone
    };

    std::uint64_t low_ = 0;
    std::uint64_t high_ = 0;
    std::size_t hash_ = 0;   // of the word or the 16-byte key
    std::string_view text_;  // for a call over 7 bytes: its text up to the first NUL, unfolded
    Kind kind_ = Kind::kWord;
};

// The census of a log's calls: which were worked once and which more often.
//
// Calls are compared with the ASCII letters a-z folded to A-Z, and a call
// counts only up to its first NUL. Each record costs one hash lookup, with
// the hash its CallKey brought: a call seen for the first time is a one-QSO
// call; at its second record it goes to the end of the multi-QSO list; later
// records change nothing. The one-QSO list, in byte order of the folded texts, is brought up to
// date when it is looked at, by merging the calls added and removed since into its order.
class CallCensus {
  public:
    CallCensus();
    ~CallCensus();
    CallCensus(const CallCensus&) = delete;
    CallCensus& operator=(const CallCensus&) = delete;

    // Forgets every call and empties both lists.
    void Clear();
    // Files the call of the next record, which is numbered by the records
    // filed before it: the first is record 0. Throws ListFullError when the
    // census cannot take another call, or a record after its 4,294,967,296th.
    void Tally(const CallKey& call);
    void Tally(std::string_view call);
    // Asks the memory that Tally will look at for the call to be brought into
    // the cache, so that looking up several calls one after the other waits
    // for memory once, not once a call.
    void Prefetch(const CallKey& call) const;

    // The number of one-QSO calls, known without bringing their list up to
    // date (which sorts them).
    std::int64_t OneQsoCount() const;
    // Records by their numbers, a bit for each.
    class RecordSet {
      public:
        RecordSet(const std::uint64_t* bits, std::uint64_t size) : bits_(bits), size_(size) {}
        // The records it may hold: those numbered below it.
        std::uint64_t Size() const { return size_; }
        bool Holds(std::uint64_t record) const {
            return record < size_ && (bits_[record / 64] >> (record % 64) & 1) != 0;
        }

      private:
        const std::uint64_t* bits_;
        std::uint64_t size_;
    };
    // The records of the one-QSO calls (the only record of each); valid
    // until the next Tally or Clear. A split that meets the records in the
    // order in which they were filed tells them apart by their numbers
    // alone, without looking up a call. Throws ListFullError.
    RecordSet OneQsoRecords();
    // The one-QSO calls in byte order, and the multi-QSO calls in the order
    // of their second records.
    const CallList& OneQso() const { return one_qso_; }
    const CallList& MultiQso() const { return multi_qso_; }

  private:
    struct Index;
    // Files the call of record number `record`; throws ListFullError.
    void FileOrThrow(const CallKey& call, std::uint64_t record);

    std::unique_ptr<Index> index_;
    CallList one_qso_;
    CallList multi_qso_;
};

}  // namespace brevlan
