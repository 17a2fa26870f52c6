/*
 * Checks the steps that need no network: deriving the marker of a judge, turning typed input into
 * an identifier, and reading a fetched body into a Problem. Field tests build the problem object
 * as JSON, wrap it with page_with and pass it to read_json, while tests about locating the JSON
 * hand raw text to read_problem_page. A body without a usable page gives an error, whereas a
 * missing or unsuitable field falls back to a default and the page is still read.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ingest/ingest.hpp"

namespace {

using json = nlohmann::json;

// Upper case, so that one marker finds an address typed in any letter case.
const std::string k_marker = judge_marker(k_judge_origin);

TEST(IngestNormalize, MarkerComesFromTheWebHost)
{
    EXPECT_EQ(k_marker, "LUOGU.COM.CN/PROBLEM/");
    EXPECT_EQ(judge_marker("http://127.0.0.1:8080"), "127.0.0.1:8080/PROBLEM/");
}

TEST(IngestNormalize, IdentifiersAndPageAddresses)
{
    // With the marker present, the identifier is what follows it up to the next slash, ? or #, so
    // .../problem/p1001?contestId=1 gives P1001 and nothing after the marker gives an empty
    // string. Without it the whole trimmed input is upper-cased, as the address of another judge
    // shows. Trimming covers the wide space U+3000 but leaves inner blanks. Upper-casing follows
    // Unicode and can lengthen the text: ß becomes SS.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"p1001", "P1001"},
        {" P1001 ", "P1001"},
        {"\tP1001", "P1001"},
        {"P1001\u3000", "P1001"},
        {"P 1001", "P 1001"},
        {"https://www.luogu.com.cn/problem/P1001", "P1001"},
        {"https://www.luogu.com.cn/problem/p1001?contestId=1", "P1001"},
        {"HTTPS://WWW.LUOGU.COM.CN/PROBLEM/P1001#submit", "P1001"},
        {"https://www.luogu.com.cn/problem/P1001/", "P1001"},
        {"luogu.com.cn/problem/b2001", "B2001"},
        {"https://www.luogu.com.cn/problem/", ""},
        {"https://www.luogu.com.cn/problem/?x", ""},
        {"cf1a", "CF1A"},
        {"https://codeforces.com/problemset/problem/1/A", "HTTPS://CODEFORCES.COM/PROBLEMSET/PROBLEM/1/A"},
        {"straße", "STRASSE"},
        {"ﬁx", "FIX"},
        {"istanbul", "ISTANBUL"},
    };
    for (const auto& [input, id] : cases)
        EXPECT_EQ(normalize_problem_id(input, k_marker), id) << input;
}

// Goes through the text form so the page takes the same way as a fetched body. The fixed P1001 is
// also the title expected where a page has none.
Result<Problem> read_json(const json& page)
{
    return read_problem_page(page.dump(), "P1001", "https://www.luogu.com.cn/problem/P1001");
}

json page_with(json problem) { return {{"data", {{"problem", std::move(problem)}}}}; }

TEST(IngestPage, JsonBodyFillsEveryField)
{
    json problem = {
        {"title", "A+B Problem"},
        {"difficulty", 1},
        {"limits", {{"time", {1000, 2000}}, {"memory", {262144}}}},
        {"content", {{"description", "输入两个整数 $a,b$"}, {"formatI", "两个整数"}, {"formatO", "一个整数"}, {"hint", "注意"}}},
        {"samples", json::parse(R"([["1 2", "3"]])")},
    };
    // The problem sits under currentData here; page_with covers the other place, data.
    auto read = read_json({{"currentData", {{"problem", problem}}}});
    ASSERT_TRUE(read.has_value()) << read.error();
    // The whole record is compared, so the fields the page does not set are checked as well. Of
    // the two time limits only the first, 1000, is expected.
    Problem expected{
        .id = "P1001",
        .title = "A+B Problem",
        .oj = "Luogu",
        .difficulty = "入门",
        .tags = {},
        .timeLimitMs = 1000,
        .memoryLimitKb = 262144,
        .descriptionMd = "输入两个整数 $a,b$",
        .inputFormat = "两个整数",
        .outputFormat = "一个整数",
        .samples = {{.input = "1 2", .output = "3"}},
        .hint = "注意",
        .sourceUrl = "https://www.luogu.com.cn/problem/P1001",
        .isFavorite = false,
        .lastPracticed = std::nullopt,
    };
    EXPECT_EQ(*read, expected);
}

TEST(IngestPage, FindsThePageJson)
{
    json page = page_with({{"title", "上下文"}});
    std::string context = "<html><script id=\"lentille-context\" type=\"application/json\">" + page.dump() + "</script></html>";
    auto from_context = read_problem_page(context, "P1", "u");
    ASSERT_TRUE(from_context.has_value()) << from_context.error();
    EXPECT_EQ(from_context->title, "上下文");

    struct Case {
        std::string body;
        // Compared as a prefix, because the JSON parser adds its own message to the first case's
        // text.
        std::string error;
    };
    // Three outcomes are kept apart: a context element with broken JSON, no page JSON at all, and
    // valid JSON of the wrong shape such as 42. A currentData key decides the search even when it
    // is null or empty: the usable problem under data is then not looked at.
    const std::vector<Case> cases = {
        {"<script id=\"lentille-context\">{\"data\":</script>", "Failed to parse lentille-context JSON: "},
        {"<script>window._feInjection = JSON.parse(decodeURIComponent(\"%7B%7D\"))</script>",
         "Failed to parse Luogu response: found the older window._feInjection page form, which is not supported"},
        // The element's text must lie on one line.
        {"<script id=\"lentille-context\">{\n\"data\": {}}</script>",
         "Failed to parse Luogu response: Neither JSON nor lentille-context found in HTML"},
        {"<html>nothing here</html>", "Failed to parse Luogu response: Neither JSON nor lentille-context found in HTML"},
        {"", "Failed to parse Luogu response: Neither JSON nor lentille-context found in HTML"},
        {"42", "Invalid Luogu problem response structure"},
        {"[1,2]", "Invalid Luogu problem response structure"},
        {R"({"currentData":null,"data":{"problem":{"title":"x"}}})", "Invalid Luogu problem response structure"},
        {R"({"currentData":{},"data":{"problem":{"title":"x"}}})", "Invalid Luogu problem response structure"},
        {R"({"data":{}})", "Invalid Luogu problem response structure"},
        // Nesting beyond 128 levels is not read as JSON.
        {std::string(200, '[') + std::string(200, ']'), "Failed to parse Luogu response: Neither JSON nor lentille-context found in HTML"},
    };
    for (const auto& c : cases) {
        auto read = read_problem_page(c.body, "P1", "u");
        ASSERT_FALSE(read.has_value()) << c.body;
        EXPECT_TRUE(read.error().starts_with(c.error)) << read.error();
    }
}

// The body is about 3.1 MB, 100000 openings of 31 characters and no closing tag. A matcher that
// scanned on from every opening would do quadratic work or exhaust its stack; the expected result
// is the ordinary not-found error.
TEST(IngestPage, PageBuiltToMakeTheEngineBacktrackEndsInAnError)
{
    std::string body;
    for (int i = 0; i < 100000; ++i)
        body += "<script id=\"lentille-context\">x";
    auto read = read_problem_page(body, "P1", "u");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), "Failed to parse Luogu response: Neither JSON nor lentille-context found in HTML");
}

TEST(IngestPage, DifficultyLabels)
{
    // Only the integers 1 to 7 have a label. 3.0 and "3" are not converted, and the largest
    // unsigned 64-bit value must not wrap into the range through a narrower type.
    const std::vector<std::pair<json, std::string>> cases = {
        {1, "入门"}, {2, "普及-"}, {3, "普及/提高-"}, {4, "普及+/提高"}, {5, "提高+/省选-"}, {6, "省选/NOI-"}, {7, "NOI/NOI+/CTSC"},
        {3.0, "暂无评定"}, {"3", "暂无评定"}, {0, "暂无评定"}, {8, "暂无评定"}, {-1, "暂无评定"}, {nullptr, "暂无评定"},
        {json::parse("18446744073709551615"), "暂无评定"},
    };
    for (const auto& [value, label] : cases)
        EXPECT_EQ(read_json(page_with({{"difficulty", value}}))->difficulty, label) << value.dump();
    // A missing key gets the same label as an unusable value.
    EXPECT_EQ(read_json(page_with(json::object()))->difficulty, "暂无评定");
}

TEST(IngestPage, LimitsTakeTheFirstElementOrTheDefaults)
{
    struct Case {
        json limits;
        std::uint64_t time;
        std::uint64_t memory;
    };
    // Each limit falls back on its own, so {3000} beside an empty memory array gives 3000 and
    // 128000. A bare number counts like a one-element array, while negative, fractional and string
    // values give the default.
    const std::vector<Case> cases = {
        {{{"time", {1000, 2000}}, {"memory", {262144}}}, 1000, 262144},
        {{{"time", 1000}}, 1000, 128000},
        {{{"time", {3000}}, {"memory", json::array()}}, 3000, 128000},
        {{{"time", {-5}}, {"memory", {1.5}}}, 1000, 128000},
        {{{"time", {"2000"}}}, 1000, 128000},
        {"limits", 1000, 128000},
    };
    for (const auto& c : cases) {
        auto read = read_json(page_with({{"limits", c.limits}}));
        EXPECT_EQ(read->timeLimitMs, c.time) << c.limits.dump();
        EXPECT_EQ(read->memoryLimitKb, c.memory) << c.limits.dump();
    }
}

TEST(IngestPage, TextFieldsFollowTheKeyOrder)
{
    // A title that is present but null ends the search: the name is not tried and the identifier
    // is used.
    auto titled = read_json(page_with({{"title", nullptr}, {"name", "named"}}));
    EXPECT_EQ(titled->title, "P1001");
    // An empty string is a valid title and is kept; only a missing key leads on to name.
    EXPECT_EQ(read_json(page_with({{"title", ""}}))->title, "");
    EXPECT_EQ(read_json(page_with({{"name", "named"}}))->title, "named");

    // A content object without format keys leaves them to the problem object.
    auto partial = read_json(page_with({
        {"content", {{"description", "d"}}},
        {"inputFormat", "in"},
        {"formatO", "out"},
        {"hint", 5},
    }));
    EXPECT_EQ(partial->descriptionMd, "d");
    EXPECT_EQ(partial->inputFormat, "in");
    EXPECT_EQ(partial->outputFormat, "out");
    EXPECT_EQ(partial->hint, "");

    // The content object names the short key first; a non-string ends the search.
    auto both = read_json(page_with({{"content", {{"inputFormat", "long"}, {"formatI", 1}}}, {"inputFormat", "p"}}));
    EXPECT_EQ(both->inputFormat, "");

    // A content that is not an object is passed over and the problem's own keys are read.
    auto stringy = read_json(page_with({{"content", "text"}, {"description", "from p"}}));
    EXPECT_EQ(stringy->descriptionMd, "from p");

    // The key contenu is accepted in place of content.
    auto french = read_json(page_with({{"contenu", {{"description", "fr"}}}}));
    EXPECT_EQ(french->descriptionMd, "fr");
}

TEST(IngestPage, SamplesFromArraysOnly)
{
    auto read = read_json(page_with({{"samples", json::parse(R"([["1 2","3"],["4"],[],"x",{"input":"a","output":"b"},[5,"six","x"]])")}}));
    // Six rows give four samples. Every array counts, with an empty string for a missing or
    // non-string part, so [5,"six","x"] becomes an empty input with output six and its third
    // element is ignored. The bare string and the object are skipped.
    std::vector<Sample> expected = {{"1 2", "3"}, {"4", ""}, {"", ""}, {"", "six"}};
    EXPECT_EQ(read->samples, expected);
    EXPECT_TRUE(read_json(page_with({{"samples", "x"}}))->samples.empty());
}

} // namespace
