#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "call_key.h"
#include "call_list.h"
#include "record_set.h"

namespace brevlan {

// The census of a log's calls: which were worked once and which more often.
//
// Calls are compared with the ASCII letters a-z folded to A-Z, and a call
// counts only up to its first NUL. Each record costs one hash lookup, with
// the hash its CallKey brought: a call seen for the first time is a one-QSO
// call; at its second record it goes to the end of the multi-QSO list; later
// records change nothing. The one-QSO list, in byte order of the folded
// texts, is brought up to date when it is looked at (census::OneQsoOrder).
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

    std::unique_ptr<Index> index_;
    CallList one_qso_;
    CallList multi_qso_;
};

}  // namespace brevlan
