/*
 * Checks the readers that turn the raw text of a data file into records, or into one error message
 * that ends in a line and column. Small builders produce valid texts with a single member dropped,
 * added or replaced, and a table maps such texts to the expected message. The table strips the
 * position, so its rows need no column counting; a separate test pins positions on short texts.
 * The rest covers what must be accepted, time offsets, the nesting limit and the loss of the whole
 * list when one record fails.
 */
#include <gtest/gtest.h>

#include <regex>

#include "records/file_reader.hpp"
#include "records/json_writer.hpp"
#include "sample_records.hpp"

namespace {

// The same record as k_solve_values, here as named members. AcceptedTexts reads both forms and
// compares them, so a change to one needs the same change to the other.
const std::string k_solve_members = R"("id":"s","problemId":"P1","oj":"Luogu","title":"t","difficulty":"d",)"
                                    R"("solvedAt":"2024-05-01T08:00:00Z","timeMs":1,"memoryKb":2,"verdict":"AC")";
const std::string k_solve_values = R"("s","P1","Luogu","t","d","2024-05-01T08:00:00Z",1,2,"AC")";

// A problem object with `extra` members after the required ones; `drop`
// names a member left out.
std::string problem_object(std::string_view extra = "", std::string_view drop = "")
{
    // Values are raw JSON text, so strings carry their own quotes. The optional lastPracticed is
    // absent, which leaves it free for `extra`.
    const std::pair<std::string_view, std::string_view> members[] = {
        {"id", R"("P1")"}, {"title", R"("t")"}, {"oj", R"("Luogu")"}, {"difficulty", R"("")"}, {"tags", "[]"},
        {"timeLimitMs", "1000"}, {"memoryLimitKb", "128"}, {"descriptionMd", R"("")"}, {"inputFormat", R"("")"},
        {"outputFormat", R"("")"}, {"samples", R"([{"input":"1","output":"2"}])"}, {"hint", R"("")"},
        {"sourceUrl", R"("")"}, {"isFavorite", "false"},
    };
    std::string out = "{";
    for (const auto& [key, value] : members) {
        // The default empty `drop` matches no key, so nothing is left out.
        if (key == drop)
            continue;
        // A length above 1 means a member already follows the opening brace. Testing the text
        // rather than the loop index keeps the commas right when the first member, id, is dropped.
        if (out.size() > 1)
            out += ",";
        out += "\"" + std::string(key) + "\":" + std::string(value);
    }
    // The comma comes from here, so `extra` must not start with one.
    if (!extra.empty())
        out += "," + std::string(extra);
    return out + "}";
}

// Settings in positional form, 14 values in member order. `first` stands for isFirstRun and
// `daily_goal` is the eleventh value; both are raw JSON, so a misspelt literal such as tru can be
// passed in.
std::string settings_values(std::string_view first = "null", std::string_view daily_goal = "1")
{
    return "[" + std::string(first) + R"(,"OneDarkPro","g++",["-O2"],false,"","","","",false,)" + std::string(daily_goal)
           + R"(,true,14,"mono"])";
}

enum class Kind { Problems, Solves, Sessions, Settings, Samples };

std::string read_error(Kind kind, const std::string& text)
{
    switch (kind) {
    case Kind::Problems: return error_text(parse_problem_text(text));
    case Kind::Solves: return error_text(parse_solve_record_text(text));
    case Kind::Sessions: return error_text(parse_training_session_text(text));
    case Kind::Settings: return error_text(parse_app_settings_text(text));
    case Kind::Samples: return error_text(parse_sample_text(text));
    }
    // Reached only with a Kind outside the five cases. The empty text has no position, so the
    // search in ErrorTexts would fail on it.
    return "";
}

struct ErrorCase {
    const char* name;
    Kind kind;
    std::string text;
    std::string message; // without the position
};

// Rows that call insert(1, ...) put a member directly after the opening brace of a problem from
// which the same member was dropped. The inserted text ends in a comma because other members
// follow, and the key stays unique, so the fault found is the value and not a duplicate.
TEST(FileReader, ErrorTexts)
{
    // Reading follows the text and stops at the first fault. A repeated key is reported before its
    // value is looked at, so "title":tru gives a duplicate, not a bad literal. In [1,] the element
    // fails before the trailing comma is seen. Skipped foreign values must still be well formed.
    // 18446744073709551616 is one above the u64 maximum, so it is read as a double and shown
    // rounded, while 1e400 does not even fit a double.
    const ErrorCase cases[] = {
        {"empty text", Kind::Problems, "", "EOF while parsing a value"},
        {"object instead of list", Kind::Problems, "{}", "invalid type: map, expected a sequence"},
        {"string instead of list", Kind::Solves, R"("a\"b")", R"(invalid type: string "a\"b", expected a sequence)"},
        {"settings as empty array", Kind::Settings, "[]", "invalid length 0, expected struct AppSettings with 14 elements"},
        {"settings as string", Kind::Settings, R"("x")", R"(invalid type: string "x", expected struct AppSettings)"},
        {"missing isFavorite", Kind::Problems, "[" + problem_object("", "isFavorite") + "]", "missing field `isFavorite`"},
        {"ID is not id", Kind::Problems, "[" + problem_object(R"("ID":"P1")", "id") + "]", "missing field `id`"},
        {"duplicate title", Kind::Problems, "[" + problem_object(R"("title":"t")") + "]", "duplicate field `title`"},
        {"duplicate before malformed value", Kind::Problems, "[" + problem_object(R"("title":tru)") + "]", "duplicate field `title`"},
        {"duplicate optional nulls", Kind::Problems, "[" + problem_object(R"("lastPracticed":null,"lastPracticed":null)") + "]",
         "duplicate field `lastPracticed`"},
        {"time limit 1000.0", Kind::Problems, "[" + problem_object(R"("x":0)", "timeLimitMs").insert(1, R"("timeLimitMs":1000.0,)") + "]",
         "invalid type: floating point `1000.0`, expected u64"},
        {"time limit 1e3", Kind::Problems, "[" + problem_object("", "timeLimitMs").insert(1, R"("timeLimitMs":1e3,)") + "]",
         "invalid type: floating point `1000.0`, expected u64"},
        {"time limit -1", Kind::Problems, "[" + problem_object("", "timeLimitMs").insert(1, R"("timeLimitMs":-1,)") + "]",
         "invalid value: integer `-1`, expected u64"},
        {"time limit 1.5", Kind::Problems, "[" + problem_object("", "timeLimitMs").insert(1, R"("timeLimitMs":1.5,)") + "]",
         "invalid type: floating point `1.5`, expected u64"},
        {"time limit minus zero", Kind::Problems, "[" + problem_object("", "timeLimitMs").insert(1, R"("timeLimitMs":-0,)") + "]",
         "invalid type: floating point `-0.0`, expected u64"},
        {"time limit beyond u64", Kind::Problems,
         "[" + problem_object("", "timeLimitMs").insert(1, R"("timeLimitMs":18446744073709551616,)") + "]",
         "invalid type: floating point `18446744073709552000.0`, expected u64"},
        {"time limit as text", Kind::Problems, "[" + problem_object("", "timeLimitMs").insert(1, R"("timeLimitMs":"1000",)") + "]",
         R"(invalid type: string "1000", expected u64)"},
        {"number beyond double", Kind::Problems, "[" + problem_object("", "timeLimitMs").insert(1, R"("timeLimitMs":1e400,)") + "]",
         "number out of range"},
        {"sample that is a string", Kind::Problems, "[" + problem_object("", "samples").insert(1, R"("samples":["x"],)") + "]",
         R"(invalid type: string "x", expected struct Sample)"},
        {"title repeated as null", Kind::Solves, "[{" + k_solve_members + R"(,"title":null}])", "duplicate field `title`"},
        {"text order decides the failing member", Kind::Solves, R"([{"title":null,"id":5}])", "invalid type: null, expected a string"},
        {"null solvedAt", Kind::Solves, R"([{"id":"s","solvedAt":null}])",
         "invalid type: null, expected an RFC 3339 formatted date and time string"},
        {"solvedAt as number", Kind::Solves, R"([{"solvedAt":5}])",
         "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
        {"solvedAt without offset", Kind::Solves, R"([{"solvedAt":"2024-05-01T08:00:00"}])", "premature end of input"},
        {"solvedAt offset 24h", Kind::Solves, R"([{"solvedAt":"2024-05-01T08:00:00+24:00"}])", "input is out of range"},
        {"positional 8 of 9", Kind::Solves, R"([["s","P1","Luogu","t","d","2024-05-01T08:00:00Z",1,2]])",
         "invalid length 8, expected struct SolveRecord with 9 elements"},
        {"positional 10 of 9", Kind::Solves, "[[" + k_solve_values + ",0]]", "trailing characters"},
        {"positional trailing comma", Kind::Solves, "[[" + k_solve_values + ",]]", "trailing comma"},
        {"problem with 14 values", Kind::Problems,
         R"([["P1","t","Luogu","",[],1000,128,"","","",[],"","",false]])",
         "invalid length 14, expected struct Problem with 15 elements"},
        {"daily goal beyond u32", Kind::Settings, settings_values("null", "4294967296"),
         "invalid value: integer `4294967296`, expected u32"},
        {"settings boolean misspelt", Kind::Settings, settings_values("tru"), "expected ident"},
        {"completed as string", Kind::Sessions, R"([{"completed":"yes"}])", R"(invalid type: string "yes", expected a boolean)"},
        {"problemIds as map", Kind::Sessions, R"([{"problemIds":{}}])", "invalid type: map, expected a sequence"},
        {"problemIds element number", Kind::Sessions, R"([{"problemIds":["a",1]}])", "invalid type: integer `1`, expected a string"},
        {"session missing completed", Kind::Sessions, R"([{"id":"1","title":"t","date":"d","problemIds":[]}])", "missing field `completed`"},
        {"found text escapes", Kind::Sessions, "[{\"completed\":\"q\\\"\\\\\\t\\u0001\"}]",
         R"(invalid type: string "q\"\\\t\u{1}", expected a boolean)"},
        {"sample list of numbers", Kind::Samples, "[3]", "invalid type: integer `3`, expected struct Sample"},
        {"second value after list", Kind::Sessions, "[] []", "trailing characters"},
        {"byte order mark", Kind::Settings, "\xEF\xBB\xBF" + settings_values(), "expected value"},
        {"form feed is not white space", Kind::Sessions, "\f[]", "expected value"},
        {"trailing comma in list", Kind::Sessions, "[1,]", "invalid type: integer `1`, expected struct TrainingSession"},
        {"trailing comma in object", Kind::Sessions, R"([{"id":"a",}])", "trailing comma"},
        {"missing colon", Kind::Sessions, R"([{"id" "a"}])", "expected `:`"},
        {"missing comma", Kind::Sessions, R"([{"id":"a" "title":"b"}])", "expected `,` or `}`"},
        {"list missing comma", Kind::Sessions, R"([{"problemIds":["a" "b"]}])", "expected `,` or `]`"},
        {"key not a string", Kind::Sessions, R"([{id:"a"}])", "key must be a string"},
        {"unterminated list", Kind::Sessions, "[", "EOF while parsing a list"},
        {"unterminated object", Kind::Sessions, "[{", "EOF while parsing an object"},
        {"unterminated string", Kind::Sessions, R"([{"id":"a)", "EOF while parsing a string"},
        {"raw control character", Kind::Sessions, "[{\"id\":\"a\tb\"}]", "control character (\\u0000-\\u001F) found while parsing a string"},
        {"bad escape", Kind::Sessions, R"([{"id":"\x"}])", "invalid escape"},
        {"lone surrogate", Kind::Sessions, R"([{"id":"\ud83d"}])", "unexpected end of hex escape"},
        {"lone trailing surrogate", Kind::Sessions, R"([{"id":"\ude00"}])", "lone leading surrogate in hex escape"},
        {"invalid UTF-8", Kind::Sessions, "[{\"id\":\"\xC3\x28\"}]", "invalid unicode code point"},
        {"leading zero", Kind::Problems, "[" + problem_object("", "timeLimitMs").insert(1, R"("timeLimitMs":01,)") + "]", "invalid number"},
        {"skipped value malformed", Kind::Sessions, R"([{"x":[1,2}])", "expected `,` or `]`"},
        {"skipped string bad escape", Kind::Sessions, R"([{"x":"\q"}])", "invalid escape"},
        {"skipped number malformed", Kind::Sessions, R"([{"x":1.}])", "invalid number"},
        {"skipped literal misspelt", Kind::Sessions, R"([{"x":nul}])", "expected ident"},
        {"nothing where a value goes", Kind::Sessions, R"([{"x":}])", "expected value"},
    };
    // Anchored at the end, so wording that resembles a position inside the message is not cut off.
    const std::regex position(" at line [0-9]+ column [0-9]+$");
    for (const auto& c : cases) {
        // Kept in a named string because the match holds iterators into it; they are used after
        // the search.
        std::string error = read_error(c.kind, c.text);
        std::smatch m;
        // ASSERT ends the test here, since without a match there is no offset to cut at.
        ASSERT_TRUE(std::regex_search(error, m, position)) << c.name << ": " << error;
        EXPECT_EQ(error.substr(0, static_cast<std::size_t>(m.position(0))), c.message) << c.name;
    }
}

TEST(FileReader, PositionsCountLinesAndColumnsFromOne)
{
    // The second list opens at column 4, after two brackets and a space.
    EXPECT_EQ(parse_training_session_text("[] []").error(), "trailing characters at line 1 column 4");
    EXPECT_EQ(parse_training_session_text("[\n  {\"id\":\"a\"\n  }\n]").error(), "missing field `title` at line 3 column 3");
    // Columns start again after a newline: two spaces, the brace, the quoted key and the colon
    // fill columns 1 to 8, and the 5 stands at 9.
    EXPECT_EQ(parse_training_session_text("[\n  {\"id\":5}]").error(), "invalid type: integer `5`, expected a string at line 2 column 9");
}

TEST(FileReader, AcceptedTexts)
{
    // Space, tab, carriage return and newline are allowed around and inside the list; ErrorTexts
    // has the form feed, which is refused.
    EXPECT_EQ(parse_training_session_text(" \t\r\n[ ] \n").value().size(), 0u);
    EXPECT_EQ(parse_problem_text("[]\n").value().size(), 0u);

    auto settings = parse_app_settings_text(settings_values());
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_FALSE(settings->isFirstRun.has_value());
    EXPECT_EQ(settings->compilerFlags, std::vector<std::string>{"-O2"});
    EXPECT_EQ(settings->dailyGoal, 1u);
    // The largest u32 is accepted; ErrorTexts holds the next number, 4294967296, which fails.
    EXPECT_EQ(parse_app_settings_text(settings_values("true", "4294967295"))->dailyGoal, 4294967295u);

    // Foreign keys with nested values are skipped, may repeat, and key order
    // does not matter.
    std::string foreign = R"("extra":{"a":[1,-2.5e3,{"b":null}],"c":"\u00e9\ud83d\ude00"},"extra":true,"ID":"x")";
    auto problems = parse_problem_text("[" + problem_object(foreign) + "]");
    ASSERT_TRUE(problems) << problems.error();
    // The foreign ID with value "x" has not replaced id, so names are matched by case.
    EXPECT_EQ(problems->at(0).id, "P1");
    EXPECT_EQ(problems->at(0).samples, (std::vector<Sample>{{.input = "1", .output = "2"}}));
    EXPECT_FALSE(problems->at(0).lastPracticed.has_value());
    auto with_null = parse_problem_text("[" + problem_object(R"("lastPracticed":null)") + "]");
    ASSERT_TRUE(with_null);
    EXPECT_FALSE(with_null->at(0).lastPracticed.has_value());

    // One list holds the record as an object and as an array, and both must come out equal.
    auto solves = parse_solve_record_text("[{" + k_solve_members + "},[" + k_solve_values + "]]");
    ASSERT_TRUE(solves) << solves.error();
    ASSERT_EQ(solves->size(), 2u);
    EXPECT_EQ(solves->at(0), solves->at(1));

    auto sessions = parse_training_session_text(
        R"([{"completed":true,"problemIds":["P1"],"date":"tomorrow","title":"\u5468\t","id":"\/"}])");
    ASSERT_TRUE(sessions) << sessions.error();
    EXPECT_EQ(sessions->at(0).title, "周\t");
    EXPECT_EQ(sessions->at(0).id, "/");
    EXPECT_EQ(sessions->at(0).date, "tomorrow");
}

TEST(FileReader, DateTimeOffsetsBecomeUtc)
{
    std::string text = "[{" + k_solve_members + "}]";
    // 20 is the length of the old time text. The new one has a space instead of T and an offset;
    // 08:00 at +08:00 is midnight UTC, which the formatted result must show.
    text.replace(text.find("2024-05-01T08:00:00Z"), 20, "2024-05-01 08:00:00+08:00");
    auto solves = parse_solve_record_text(text);
    ASSERT_TRUE(solves) << solves.error();
    EXPECT_EQ(format_rfc3339(solves->at(0).solvedAt), "2024-05-01T00:00:00Z");
}

TEST(FileReader, NestingLimit)
{
    auto nested = [](int levels) {
        // Puts `levels` empty nested arrays under a foreign key: nested(2) gives [{"x":[[]]}].
        return R"([{"x":)" + std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']') + "}]";
    };
    // Two levels are the list and the record; the rest sit under a foreign key.
    EXPECT_TRUE(parse_training_session_text(nested(126)).error().starts_with("missing field `id`"));
    // One bracket more than above: 127 plus the list and the record make 129 levels, while 128 are
    // still accepted and fail later for the missing id.
    EXPECT_TRUE(parse_training_session_text(nested(127)).error().starts_with("recursion limit exceeded"));
    // The brackets are left open, so a reader that went on to the end would report EOF instead.
    // The limit has to stop it first, before deep recursion can exhaust the stack.
    EXPECT_TRUE(parse_training_session_text(R"([{"x":)" + std::string(100000, '[')).error().starts_with("recursion limit exceeded"));
    std::string objects = R"([{"x":)";
    for (int i = 0; i < 100000; ++i)
        objects += R"({"a":)";
    // Objects must count towards the limit just as arrays do.
    EXPECT_TRUE(parse_training_session_text(objects).error().starts_with("recursion limit exceeded"));
    // No foreign key is involved here. The first bracket opens the list, the second a positional
    // problem, and the third stands where the id string belongs, so the type error comes long
    // before the nesting limit.
    EXPECT_TRUE(parse_problem_text(std::string(100000, '[')).error().starts_with("invalid type: sequence, expected a string"));
}

TEST(FileReader, FailedRecordDropsTheWholeList)
{
    // The first problem is complete and the second lacks isFavorite.
    std::string text = "[" + problem_object() + "," + problem_object("", "isFavorite") + "]";
    auto problems = parse_problem_text(text);
    // The result is an error, not a list with the one good problem, so a caller cannot take a
    // partial list for the whole file.
    ASSERT_FALSE(problems);
    EXPECT_TRUE(problems.error().starts_with("missing field `isFavorite`"));
}

} // namespace
