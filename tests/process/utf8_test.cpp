#include <gtest/gtest.h>

#include "records/utf8.hpp"

namespace {

const std::string R = "\xEF\xBF\xBD";

struct Case {
    std::string bytes;
    std::string text;
};

TEST(Utf8, InvalidSequencesBecomeOneReplacementEach)
{
    const Case cases[] = {
        {"plain", "plain"},
        {"\xE4\xBD\xA0\xE5\xA5\xBD", "\xE4\xBD\xA0\xE5\xA5\xBD"},
        {"a\xFF" "b", "a" + R + "b"},
        {"\xC3", R},                          // cut short at the end
        {"\xE4\xBD" "x", R + "x"},            // one replacement for the maximal subpart
        {"\xC0\xAF", R + R},                  // overlong lead is never valid
        {"\xED\xA0\x80", R + R + R},          // surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\x80\x80", R + R},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text) << c.bytes;
}

} // namespace
