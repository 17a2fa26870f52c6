/*
 * Checks http::decode_text, which turns body bytes and a Content-Type value into UTF-8, with
 * tables of input and expected text. A byte order mark decides the encoding first, then the
 * charset label, and UTF-8 is the fallback. Malformed input becomes U+FFFD and decoding goes on
 * after it.
 */
#include <gtest/gtest.h>

#include "http/http.hpp"

namespace {

struct DecodeCase {
    std::string bytes;
    std::string content_type;
    std::string expected;
};

TEST(DecodeText, CharsetOfTheContentTypeWithTheByteOrderMarkFirst)
{
    // The row with a zero byte states its length, because a string built from a bare literal ends
    // at the first zero. Its units D83D DE00 are a surrogate pair: 0x10000 + 0x3D * 0x400 + 0x200
    // = 0x1F600.
    const std::vector<DecodeCase> cases = {
        {"plain", "", "plain"},
        {"\xE4\xB8\xAD\xE6\x96\x87", "text/html", "中文"},
        {"\xD6\xD0\xCE\xC4", "text/html; charset=GBK", "中文"},
        {"\xD6\xD0\xCE\xC4", "text/html;charset=\"gb2312\"", "中文"},
        {"\xD6\xD0\xCE\xC4", "text/html; foo=bar; charset = gbk ", "中文"},
        // iso-8859-1 is windows-1252 on the web.
        {"\x80", "text/plain; charset=ISO-8859-1", "€"},
        {"\xE9", "text/plain; charset=latin1", "é"},
        // A label that names nothing means UTF-8.
        {"\xE4\xB8\xAD", "text/plain; charset=klingon", "中"},
        // The mark decides over the header.
        {"\xEF\xBB\xBF\xE4\xB8\xAD", "text/plain; charset=gbk", "中"},
        {"\xFF\xFE\xAC\x20", "text/plain; charset=utf-8", "€"},
        {"\xFE\xFF\x20\xAC", "text/plain", "€"},
        {"\xAC\x20", "text/plain; charset=utf-16le", "€"},
        {std::string("\xD8\x3D\xDE\x00", 4), "text/plain; charset=utf-16be", "😀"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http::decode_text(c.bytes, c.content_type), c.expected) << c.content_type;
}

TEST(DecodeText, LongLegacyTextComesThroughWhole)
{
    std::string gbk, utf8;
    for (int i = 0; i < 100000; ++i) {
        // The literal is split because "a" would otherwise be read as another hex digit of \xD0.
        // Each round adds three bytes here and four to the expected text, so the output outgrows
        // the input.
        gbk += "\xD6\xD0" "a";
        utf8 += "中a";
    }
    EXPECT_EQ(http::decode_text(gbk, "text/html; charset=gbk"), utf8);
}

TEST(DecodeText, MalformedBytesBecomeReplacementCharacters)
{
    const std::vector<DecodeCase> cases = {
        {"a\xFFz", "", "a\uFFFDz"},
        {"a\xE4\xB8z", "", "a\uFFFDz"},          // a truncated sequence is one replacement
        {"\xC0\x80", "", "\uFFFD\uFFFD"},        // overlong forms are refused byte by byte
        {"\xED\xA0\x80", "", "\uFFFD\uFFFD\uFFFD"}, // so are encoded surrogates
        {"a\xE4", "", "a\uFFFD"},
        {"\xD6 A", "text/html; charset=gbk", "\uFFFD A"},
        {"A\xD6", "text/html; charset=gbk", "A\uFFFD"},
        {"\xAC", "text/plain; charset=utf-16le", "\uFFFD"},
        {std::string("\x00\xDC", 2), "text/plain; charset=utf-16le", "\uFFFD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http::decode_text(c.bytes, c.content_type), c.expected) << c.content_type;
}

} // namespace
