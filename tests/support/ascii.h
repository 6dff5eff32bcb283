#pragma once

#include <string>
#include <string_view>

namespace brevlan::test {

// The text with the ASCII letters a to z upper-cased and every other byte as
// it was.
inline std::string UpperAscii(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return result;
}

}  // namespace brevlan::test
