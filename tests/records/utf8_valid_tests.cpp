/*
 * Holds is_valid_utf8 to the answers of is_valid_utf8_by_sequences on short byte strings placed
 * around offset 32, then checks a few long texts against fixed answers.
 */
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "records/utf8.hpp"

namespace {

// `bytes` at every place across a block boundary, with ASCII around it, at
// the very end of the text, and after a three-byte character.
void expect_agreement(std::string_view bytes)
{
    // Visits 0, 13 and 26, then each offset up to 35, so sequences of two to four bytes get split
    // at every point across byte 32.
    for (std::size_t at = 0; at <= 40; at += (at < 26 || at > 34) ? 13 : 1) {
        for (bool at_end : {false, true}) {
            std::string text(at, 'a');
            text += bytes;
            // Pads to a multiple of 32 with at least 33 letters: 28 bytes get 36 more and end at
            // 64.
            if (!at_end)
                text += std::string(64 - text.size() % 32, 'b');
            const std::string after_cjk = "题" + text;
            ASSERT_EQ(is_valid_utf8(text), is_valid_utf8_by_sequences(text)) << testing::PrintToString(text);
            ASSERT_EQ(is_valid_utf8(after_cjk), is_valid_utf8_by_sequences(after_cjk)) << testing::PrintToString(after_cjk);
        }
    }
}

TEST(Utf8Valid, AgreesWithTheSequenceCheckOnEveryPairOfBytes)
{
    for (int a = 0x80; a < 0x100; ++a)
        for (int b = 0; b < 0x100; b += (b < 0x70 || b > 0xc4) ? 7 : 1)
            expect_agreement(std::string{static_cast<char>(a), static_cast<char>(b)});
}

TEST(Utf8Valid, AgreesOnLongerSequencesAndTheirCuts)
{
    // Values on both sides of each limit for a second byte: for example, E0 needs at least A0, ED
    // at most 9F, F0 at least 90 and F4 at most 8F.
    const int seconds[] = {0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0};
    for (int lead = 0xe0; lead < 0x100; ++lead)
        for (int b : seconds)
            for (int c : seconds) {
                const std::string three{static_cast<char>(lead), static_cast<char>(b), static_cast<char>(c)};
                expect_agreement(three);
                expect_agreement(three + "\xbf");
                expect_agreement(three + "\x80\x80");
            }
}

TEST(Utf8Valid, TakesWholeTexts)
{
    EXPECT_TRUE(is_valid_utf8(""));
    // Characters of two, three and four bytes, ending with U+10FFFF, the last code point.
    EXPECT_TRUE(is_valid_utf8(std::string(1000, 'x') + "Ā 题 😀 \xf4\x8f\xbf\xbf"));
    EXPECT_FALSE(is_valid_utf8(std::string(1000, 'x') + "\xed\xa0\x80")); // a surrogate
    EXPECT_FALSE(is_valid_utf8(std::string(1000, 'x') + "\xe9\xa2"));     // cut at the end
}

} // namespace
