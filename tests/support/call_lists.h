#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/call_list.h"

namespace brevlan::test {

// The entries of a call list, in the list's order.
inline std::vector<std::string> Entries(const CallList& list) {
    std::vector<std::string> entries;
    entries.reserve(static_cast<std::size_t>(list.Count()));
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        entries.emplace_back(list.At(i));
    }
    return entries;
}

}  // namespace brevlan::test
