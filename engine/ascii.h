#pragma once

#include <string>
#include <string_view>

namespace brevlan {

// The program's own changes of letter case touch the ASCII letters a to z
// only; every other byte stays as it is.
constexpr unsigned char FoldUpper(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}
constexpr char FoldUpper(char c) {
    return static_cast<char>(FoldUpper(static_cast<unsigned char>(c)));
}

inline void UpperAsciiInPlace(std::string& text) {
    for (char& c : text) {
        c = FoldUpper(c);
    }
}

inline std::string UpperAscii(std::string_view text) {
    std::string upper(text);
    UpperAsciiInPlace(upper);
    return upper;
}

}  // namespace brevlan
