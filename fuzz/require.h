#pragma once

#include <cstdio>
#include <cstdlib>

namespace brevlan::fuzz {

// Stops the run with a message when a property does not hold.
[[noreturn]] inline void Violated(const char* what) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

inline void Require(bool ok, const char* what) {
    if (!ok) {
        Violated(what);
    }
}

}  // namespace brevlan::fuzz
