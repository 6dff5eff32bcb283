#pragma once

#include <string>
#include <string_view>

namespace brevlan {

// The bytes that end lines and the text: CR, LF and Ctrl-Z (26), after which
// nothing of a log is read.
inline constexpr char kCr = '\r';
inline constexpr char kLf = '\n';
inline constexpr char kCtrlZ = '\x1a';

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
