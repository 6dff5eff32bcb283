#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "census_key.h"

namespace brevlan::census {

// The calls of more than 15 bytes, each numbered in the order in which it was
// first met, so that its key holds its first 8 folded bytes and its number
// (Key), and the texts of all keys.
class LongCalls {
  public:
    // The key of a long call's text, up to its first NUL and unfolded,
    // numbering a text not met before. Throws std::bad_alloc.
    Key KeyOf(std::string_view text);
    // The folded text of a key, valid as long as the key is: a short one
    // lies in the key's own bytes, a long one here.
    std::string_view TextOf(const Key& key) const;

  private:
    absl::flat_hash_map<std::string, std::uint32_t> numbers_;  // of the folded texts
    std::vector<std::string> texts_;                           // by number
};

}  // namespace brevlan::census
