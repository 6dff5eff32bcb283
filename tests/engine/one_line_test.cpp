#include "engine/one_line.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace brevlan {
namespace {

std::string PathName(ScanPath path) {
    return path == ScanPath::kVector ? "vector" : "avx2";
}

TEST(OneLineTest, EveryPathJoinsTheLinesBySpaces) {
    // Every text of up to 7 bytes of CR, LF and a letter, and longer random
    // ones, so that pairs fall on every place of the wide blocks; each copy
    // is made after 32 guard bytes and must keep to its room.
    std::vector<std::string> texts;
    for (std::size_t length = 0; length <= 7; ++length) {
        std::size_t all = 1;
        for (std::size_t i = 0; i < length; ++i) {
            all *= 3;
        }
        for (std::size_t n = 0; n < all; ++n) {
            std::string text;
            for (std::size_t i = 0, k = n; i < length; ++i, k /= 3) {
                text += "\r\nx"[k % 3];
            }
            texts.push_back(text);
        }
    }
    std::mt19937 random(7);
    for (int i = 0; i < 3000; ++i) {
        std::string text(random() % 200, 'x');
        for (char& c : text) {
            c = "\r\nxyz<"[random() % (i % 2 == 0 ? 7 : 3)];
        }
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        // Each line end (CR LF, a lone CR, a lone LF) one space.
        std::string want;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const bool line_end = text[i] == '\r' || text[i] == '\n';
            want += line_end ? ' ' : text[i];
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        }
        // Room for the text alone, and room for more, which the copy may
        // fill past its end: the bytes around the room stay as they were.
        for (const ScanPath path : UsableScanPaths()) {
            for (const std::size_t room : {text.size(), text.size() + 1, text.size() + 70}) {
                std::string out(32 + room + 32, '#');
                const std::size_t size = CopyAsOneLine(path, text, out.data() + 32, room);
                ASSERT_EQ(out.substr(32, size), want)
                    << PathName(path) << " " << testing::PrintToString(text) << " room " << room;
                ASSERT_EQ(out.substr(0, 32), std::string(32, '#')) << PathName(path);
                ASSERT_EQ(out.substr(32 + room), std::string(32, '#'))
                    << PathName(path) << " room " << room;
            }
        }
    }
}

}  // namespace
}  // namespace brevlan
