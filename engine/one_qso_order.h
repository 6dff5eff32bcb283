#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "call_list.h"
#include "census_key.h"

namespace brevlan::census {

// The one-QSO calls in byte order of their folded texts, as the window's list
// shows them (CallList::Source). The order is brought up to date only when it
// is looked at, not at every record: the calls that became or stopped being
// one-QSO calls since are merged into it then. When more changed than it
// holds (no one looked for a while: a run without a window, or the start of
// one), the changes are not kept and the next update sorts the one-QSO calls
// afresh, which costs less. Until it is first looked at, none are kept: a
// run without a window never looks.
class OneQsoOrder : public CallList::Source {
  public:
    bool Update() final;
    std::int32_t Size() const final { return static_cast<std::int32_t>(sorted_.size()); }
    std::string_view TextAt(std::int32_t index) const final {
        return TextOf(sorted_[static_cast<std::size_t>(index)]);
    }

    // Tells the order of a call that became a one-QSO call, or of one that
    // stopped being one. Throws std::bad_alloc.
    void Added(const Key& key) { Changed(added_, key); }
    void Removed(const Key& key) { Changed(removed_, key); }

  protected:
    // Adds the key of every one-QSO call to `keys`, in any order.
    virtual void CollectOneQso(std::vector<Key>& keys) const = 0;
    // The folded text of a key (LongCalls::TextOf).
    virtual std::string_view TextOf(const Key& key) const = 0;

  private:
    static constexpr std::size_t kMinChanges = 65536;

    void Changed(std::vector<Key>& changes, const Key& key);
    void SortAfresh();
    void MergeChanges();
    void SortKeys(std::vector<Key>& keys);
    bool Before(const Key& a, const Key& b) const;

    std::vector<Key> sorted_;     // the order as it was last brought up to date
    std::vector<Key> merged_;     // room for the next order of sorted_
    std::vector<Key> sort_room_;  // room for a radix sort's passes
    std::vector<Key> added_;      // the changes since
    std::vector<Key> removed_;
    bool afresh_ = true;
};

}  // namespace brevlan::census
