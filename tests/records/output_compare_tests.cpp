/*
 * Pins how text is split into lines and compared. collect_output_lines cuts at line feeds and
 * strips white space from the end of each line, while outputs_agree ignores that same trailing
 * space and also blank lines at the end of the text. Leading space, inner blank lines and letter
 * case still count.
 */
#include <gtest/gtest.h>

#include "records/output_compare.hpp"

namespace {

TEST(OutputCompare, CollectsTrimmedLines)
{
    EXPECT_EQ(collect_output_lines(""), std::vector<std::string>{});
    EXPECT_EQ(collect_output_lines("\n"), std::vector<std::string>{""});
    EXPECT_EQ(collect_output_lines("a\r\nb \t\n"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(collect_output_lines("a\r"), std::vector<std::string>{"a"});
    EXPECT_EQ(collect_output_lines("a\rb\n\nc"), (std::vector<std::string>{"a\rb", "", "c"}));
    EXPECT_EQ(collect_output_lines("  x  "), std::vector<std::string>{"  x"});
}

TEST(OutputCompare, EveryWhiteSpaceCodePointIsTrimmed)
{
    const char* white[] = {"\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001",
                           "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
                           "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
    static_assert(std::size(white) == 25);
    for (const char* w : white) {
        EXPECT_TRUE(outputs_agree(std::string("x") + w + w, "x")) << w;
        // A line feed splits instead of being trimmed: x, two feeds and "\ny" would give x, two
        // empty lines and y, so it is tested through outputs_agree alone.
        if (std::string_view(w) != "\n") {
            EXPECT_EQ(collect_output_lines(std::string("x") + w + w + "\ny"), (std::vector<std::string>{"x", "y"})) << w;
        }
    }
    // Near misses that must stay: U+0084 and U+00A1 sit right beside U+0085 and U+00A0, and U+2030
    // shares its first two UTF-8 bytes with U+202F, so matching on leading bytes alone fails here.
    const char* kept[] = {"\u200B", "\u180E", "\uFEFF", "\u0084", "\u00A1", "\u2030", "\u3001", "\u205E"};
    for (const char* k : kept)
        EXPECT_EQ(collect_output_lines(std::string("x") + k), std::vector<std::string>{std::string("x") + k}) << k;
}

TEST(OutputCompare, Agreement)
{
    struct Case {
        const char* a;
        const char* b;
        bool agree;
    };
    const Case cases[] = {
        {"", "\n", true},
        {"", "\n\n \t\n", true},
        {"1 2\n", "1 2", true},
        {"1\r\n2\r\n", "1\n2\n", true},
        {"1 \n2\u3000\n", "1\n2", true},
        {"1\u00A0", "1", true},
        {"a\rb", "ab", false},
        {" 1", "1", false},
        {"\n1", "1", false},
        {"1\n\n2", "1\n2", false},
        {"\uFEFF1", "1", false},
        {"Yes", "yes", false},
        {"1\n2", "1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outputs_agree(c.a, c.b), c.agree) << c.a << " | " << c.b;
        // Swapping the two texts must not change the answer.
        EXPECT_EQ(outputs_agree(c.b, c.a), c.agree) << c.b << " | " << c.a;
    }
}

} // namespace
