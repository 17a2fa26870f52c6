/*
 * Checks http::find_named_group, which returns the text of a named group in the leftmost match,
 * and nullopt for no match, an unknown group or a pattern that does not compile.
 */
#include <gtest/gtest.h>

#include "http/text_pattern.hpp"

namespace {

TEST(TextPattern, NamedGroupOfTheLeftmostMatch)
{
    EXPECT_EQ(http::find_named_group(R"(id=(?P<n>\d+))", "x id=12 id=34", "n"), "12");
    EXPECT_EQ(http::find_named_group(R"(id=(?P<n>\d+))", "none", "n"), std::nullopt);
    EXPECT_EQ(http::find_named_group(R"(id=(?P<n>\d+))", "id=1", "other"), std::nullopt);
    // "." stops at a line feed, "\s" knows Unicode white space.
    EXPECT_EQ(http::find_named_group(R"(<(?P<d>.*?)>)", "<a\nb>", "d"), std::nullopt);
    EXPECT_EQ(http::find_named_group(R"(=\s*(?P<v>\w+))", "=\u3000值", "v"), "值");
    EXPECT_EQ(http::find_named_group("(", "x", "d"), std::nullopt);
}

TEST(TextPattern, TextBuiltToBacktrackEndsTheSearch)
{
    // No "</t>" follows, so a backtracking search would scan to the end from each of 100000
    // openings.
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += "<t>x";
    EXPECT_EQ(http::find_named_group("<t>(?P<d>.*?)</t>", text, "d"), std::nullopt);
}

} // namespace
