/*
 * Checks that flipping a favorite mark directly in the stored text gives the same bytes as
 * changing the records and writing them again. Each accepted text goes through
 * toggle_favorite_in_pretty_text, and its two results are compared with the pretty writer and the
 * compact response encoder run on the flipped list. Texts that differ from the writer's own
 * layout, even in one escape or space, must be refused with an empty result.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/file_reader.hpp"
#include "records/json_writer.hpp"
#include "records/problem_list_text.hpp"
#include "pretty_toggle.hpp"
#include "sample_records.hpp"

namespace {

// A list with every shape the writer makes: escapes of each kind, empty and
// filled lists, a mark of each value, both forms of lastPracticed, an id
// that needs escapes, and a repeated id.
std::vector<Problem> varied_list()
{
    Problem plain = sample_problem();
    plain.id = "P2";
    plain.tags = {};
    plain.samples = {};
    plain.isFavorite = false;
    plain.lastPracticed = std::nullopt;
    Problem escaped = sample_problem();
    escaped.id = "a\"b\\c\x1f\td 题";
    escaped.title = "\x08\x0c\x1f\x7f 😀";
    escaped.lastPracticed = DateTime{.seconds = 0, .nanos = 1'500'000'000}; // a leap second
    // Shares the id P2 and the unset mark with plain, so flipping this later record instead of the
    // first gives a different text.
    Problem again = plain;
    again.title = "second P2";
    return {sample_problem(), plain, escaped, again};
}

std::string pretty(const std::vector<Problem>& list) { return write_problem_list_pretty(list).value(); }

// Works on its own copy and stops at the first match; an id that is not in the list returns it
// unchanged, which is the expected result for a miss.
std::vector<Problem> flipped(std::vector<Problem> list, std::string_view id)
{
    for (auto& p : list) {
        if (p.id == id) {
            p.isFavorite = !p.isFavorite;
            break;
        }
    }
    return list;
}

TEST(ProblemListText, FlipsTheFirstMatchExactlyAsTheRecordWayDoes)
{
    const auto list = varied_list();
    const auto text = pretty(list);
    // Ids are passed raw although the text holds them escaped. The last four match nothing ("p2"
    // by case, "P2 " by its space), yet the toggle must still succeed and return the list
    // unchanged: an empty result means a refused layout, not a missing id.
    for (std::string_view id : {"P1001", "P2", "a\"b\\c\x1f\td 题", "p2", "P2 ", "", "missing"}) {
        SCOPED_TRACE(std::string(id));
        auto toggled = toggle_favorite_in_pretty_text(text, id);
        ASSERT_TRUE(toggled);
        const auto expected = flipped(list, id);
        EXPECT_EQ(toggled->pretty, pretty(expected));
        EXPECT_EQ(toggled->compact, encode_problem_list_response(expected).value());
    }
}

TEST(ProblemListText, TakesTheWritersOwnSmallLists)
{
    for (const auto& list : {std::vector<Problem>{}, std::vector<Problem>{sample_problem()}}) {
        auto toggled = toggle_favorite_in_pretty_text(pretty(list), "P1001");
        ASSERT_TRUE(toggled);
        EXPECT_EQ(toggled->compact, encode_problem_list_response(flipped(list, "P1001")).value());
    }
}

TEST(ProblemListText, RefusesEveryOtherLayout)
{
    const auto text = pretty(varied_list());
    // Changes the first occurrence only. A pattern that is not found is reported, because the
    // unchanged text would let the acceptance check at the end of this test pass without testing
    // anything; the early return also keeps replace from throwing on npos.
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string t = text;
        auto at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    struct Case {
        const char* what;
        std::string text;
    };
    // Many of these are still valid JSON with the same meaning, such as the instant written at
    // +08:00, and are refused for their form alone. The number case is 2^64, one past the largest
    // 64-bit value. The upper-case hex changes the third record, behind the first P2, so matching
    // may not stop once the id is found.
    const Case cases[] = {
        {"a line feed at the end", text + "\n"},
        {"carriage returns", replaced("\n  {", "\r\n  {")},
        {"another indent", replaced("\n    \"title\"", "\n     \"title\"")},
        {"a foreign key", replaced("\"hint\": \"\",", "\"hint\": \"\",\n    \"extra\": 1,")},
        {"keys out of order", replaced("\"oj\": \"Luogu\",\n    \"difficulty\": \"入门\"", "\"difficulty\": \"入门\",\n    \"oj\": \"Luogu\"")},
        {"an escaped slash", replaced("https://", "https:\\/\\/")},
        {"an escape the writer does not make", replaced("\"Luogu\"", "\"Lu\\u006fgu\"")},
        {"upper-case hex", replaced("\\u001f", "\\u001F")},
        {"a long form of a short escape", replaced("\\t", "\\u0009")},
        {"a leading zero", replaced("1000", "01000")},
        {"a number past 64 bits", replaced("131072", "18446744073709551616")},
        {"a fraction", replaced("1000", "1000.0")},
        {"another form of the instant", replaced("T00:00:00.120500Z", "T08:00:00.1205+08:00")},
        {"invalid UTF-8", replaced("入门", "\xe5\x85")},
        {"a cut text", text.substr(0, text.size() - 1)},
        {"spaced empty list", "[ ]"},
        {"an empty text", ""},
        {"a compact text", encode_problem_list_response(varied_list()).value()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(toggle_favorite_in_pretty_text(c.text, "P2"));
    }
    // Same sizes: the largest number is still taken.
    EXPECT_TRUE(toggle_favorite_in_pretty_text(replaced("131072", "18446744073709551615"), "P2"));
}

TEST(ProblemListText, LargeListsAreMatchedInPartsWithTheSameResult)
{
    // Past a megabyte the text is matched in parts side by side.
    std::vector<Problem> list;
    for (int i = 0; i < 3000; ++i) {
        Problem p = sample_problem();
        p.id = "P" + std::to_string(i % 2500); // the last 500 repeat earlier ids
        p.descriptionMd = std::string(1000, 'x') + "题";
        list.push_back(std::move(p));
    }
    const auto text = pretty(list);
    ASSERT_GT(text.size(), 3u << 20);
    // P0 is the first record and comes again at index 2500, where only the first may flip; P1249
    // and P2499 lie deeper in the text, and P2500 is one past the highest id made.
    for (std::string_view id : {"P0", "P1249", "P2499", "P2500"}) {
        SCOPED_TRACE(std::string(id));
        auto toggled = toggle_favorite_in_pretty_text(text, id);
        ASSERT_TRUE(toggled);
        const auto expected = flipped(list, id);
        EXPECT_EQ(toggled->pretty, pretty(expected));
        EXPECT_EQ(toggled->compact, encode_problem_list_response(expected).value());
    }
    // A flaw near the end, in another part than the first, is still found.
    std::string flawed = text;
    // Both strings are 10 bytes, so the size and all other offsets stay as they were. The flaw is
    // in the last record while P0 is the first, so a match found early must not hide it.
    flawed.replace(flawed.rfind("\"hint\": \"\""), 10, "\"hint\": 1 ");
    EXPECT_FALSE(toggle_favorite_in_pretty_text(flawed, "P0"));
}

} // namespace
