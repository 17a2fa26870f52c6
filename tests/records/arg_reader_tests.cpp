/*
 * Checks the readers that turn an already parsed nlohmann value tree into records, scalars or an
 * error text. Failures run through one table: error_of hides the record type of a reader,
 * json::parse builds the tree, and the resulting text is compared whole. Shared member strings
 * hold valid records, which a test spoils by appending one more member; that works since the tree
 * keeps the last of repeated keys, a rule the final test pins down. Another table feeds one text
 * to both the file reader and the argument reader and records where their answers differ.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

#include "records/arg_reader.hpp"
#include "records/file_reader.hpp"
#include "sample_records.hpp"

namespace {

using nlohmann::json;

// Deduces the record type T from the reader's signature and returns a callable whose type no
// longer mentions T. Readers of problems, settings and messages can so share one table column.
template <class T>
std::function<std::string(const json&)> error_of(Result<T> (*reader)(const json&))
{
    // The function pointer is copied into the lambda, so the callable stays valid after error_of
    // returns. A value that reads without error gives the text "(read)".
    return [reader](const json& v) { return error_text(reader(v)); };
}

// Members without the outer braces, so a test can close the object as it is or add members first.
// An addition has to begin with a comma.
const std::string k_solve_members = R"("id":"s","problemId":"P1","oj":"Luogu","title":"t","difficulty":"d",)"
                                    R"("solvedAt":"2024-05-01T08:00:00Z","timeMs":1,"memoryKb":2,"verdict":"AC")";
// Holds 14 of the 15 members; lastPracticed is left out because a problem still reads without it.
const std::string k_problem_members = R"("id":"P1","title":"t","oj":"Luogu","difficulty":"","tags":[],"timeLimitMs":1000,)"
                                      R"("memoryLimitKb":128,"descriptionMd":"","inputFormat":"","outputFormat":"",)"
                                      R"("samples":[],"hint":"","sourceUrl":"","isFavorite":false)";
// Thirteen of the fourteen settings; the absent isFirstRun is optional, which AcceptedValues
// relies on.
const std::string k_settings_members = R"("theme":"t","compilerPath":"g++","compilerFlags":[],"enableCodeTemplate":false,)"
                                       R"("codeTemplate":"","aiBaseUrl":"","aiApiKey":"","aiModel":"","preferTerminalRun":false,)"
                                       R"("dailyGoal":1,"autoSave":false,"fontSize":14,"fontFamily":"f")";

// Builds a one-problem list in which `key` occurs twice, first with its valid value and then with
// `value`, inserted as raw JSON. Parsing keeps the later one, so ("timeLimitMs", "-1") reads as a
// problem whose time limit is -1. A string value must bring its own quotes.
std::string problem_with(std::string_view key, std::string_view value)
{
    return "[{" + k_problem_members + ",\"" + std::string(key) + "\":" + std::string(value) + "}]";
}

struct ArgCase {
    const char* name;
    std::function<std::string(const json&)> read;
    std::string text; // the argument as the page sends it
    // The whole message; argument errors carry no line and column, unlike those from files.
    std::string expected;
};

TEST(ArgReader, ErrorTexts)
{
    auto problems = error_of(parse_problem_list_value);
    auto solve = error_of(parse_solve_record_value);
    auto settings = error_of(parse_app_settings_value);
    auto sessions = error_of(parse_training_session_list_value);
    auto cases_list = error_of(parse_test_case_input_value);
    auto messages = error_of(parse_chat_message_list_value);
    // The rows also fix which of several faults is reported. Object members are visited in key
    // order, so {"title":null,"id":5} fails on id, and a wrong type wins over a missing member.
    // Array elements are read before a surplus is judged: 16 values with a number as title report
    // the number. Numbers keep their kind: 1000.0 and 1e3 are floating point although whole, and
    // -9223372036854775809 lies below the signed 64-bit range, so it arrives as a rounded double.
    const ArgCase cases[] = {
        {"settings as string", settings, R"("dark")", R"(invalid type: string "dark", expected struct AppSettings)"},
        {"settings as null", settings, "null", "invalid type: null, expected struct AppSettings"},
        {"settings without theme", settings, R"({"fontSize":1})", "missing field `theme`"},
        {"settings empty array", settings, "[]", "invalid length 0, expected struct AppSettings with 14 elements"},
        {"font size beyond u32", settings, "{" + k_settings_members + R"(,"fontSize":5000000000})",
         "invalid value: integer `5000000000`, expected u32"},
        {"problems as object", problems, "{}", "invalid type: map, expected a sequence"},
        {"problems as string", problems, R"("x")", R"(invalid type: string "x", expected a sequence)"},
        {"time limit 1000.0", problems, problem_with("timeLimitMs", "1000.0"), "invalid type: floating point `1000.0`, expected u64"},
        {"time limit 1e3", problems, problem_with("timeLimitMs", "1e3"), "invalid type: floating point `1000.0`, expected u64"},
        {"time limit -1", problems, problem_with("timeLimitMs", "-1"), "invalid value: integer `-1`, expected u64"},
        {"time limit -0", problems, problem_with("timeLimitMs", "-0"), "invalid type: floating point `-0.0`, expected u64"},
        {"time limit beyond both ranges", problems, problem_with("timeLimitMs", "-9223372036854775809"),
         "invalid type: floating point `-9223372036854776000.0`, expected u64"},
        {"time limit true", problems, problem_with("timeLimitMs", "true"), "invalid type: boolean `true`, expected u64"},
        {"sample as string", problems, problem_with("samples", R"(["x"])"), R"(invalid type: string "x", expected struct Sample)"},
        {"problem with 14 values", problems, R"([["P1","t","Luogu","",[],1000,128,"","","",[],"","",false]])",
         "invalid length 14, expected struct Problem with 15 elements"},
        {"problem with 16 values", problems, R"([["P1","t","Luogu","",[],1000,128,"","","",[],"","",false,null,1]])",
         "invalid length 16, expected fewer elements in array"},
        {"failing element before surplus", problems, R"([["P1",1,"Luogu","",[],1000,128,"","","",[],"","",false,null,1]])",
         "invalid type: integer `1`, expected a string"},
        {"id sorts before title", solve, R"({"title":null,"id":5})", "invalid type: integer `5`, expected a string"},
        {"null title before missing fields", solve, R"({"id":"s","title":null})", "invalid type: null, expected a string"},
        {"solvedAt null", solve, "{" + k_solve_members + R"(,"solvedAt":null})",
         "invalid type: null, expected an RFC 3339 formatted date and time string"},
        {"solvedAt unreadable", solve, "{" + k_solve_members + R"(,"solvedAt":"yesterday"})", "input contains invalid characters"},
        {"solve with 10 values", solve, R"(["s","P1","Luogu","t","d","2024-05-01T08:00:00Z",1,2,"AC",0])",
         "invalid length 10, expected fewer elements in array"},
        {"solve with 8 values", solve, R"(["s","P1","Luogu","t","d","2024-05-01T08:00:00Z",1,2])",
         "invalid length 8, expected struct SolveRecord with 9 elements"},
        {"sessions element number", sessions, "[3]", "invalid type: integer `3`, expected struct TrainingSession"},
        {"repeated key keeps last value", sessions,
         R"([{"id":"a","title":"t","date":"d","problemIds":[],"completed":true,"completed":"no"}])",
         R"(invalid type: string "no", expected a boolean)"},
        {"test cases as object", cases_list, "{}", "invalid type: map, expected a sequence"},
        {"test case as number", cases_list, "[1]", "invalid type: integer `1`, expected struct TestCaseInput"},
        {"test case negative id", cases_list, R"([{"id":-1,"input":"","expectedOutput":""}])", "invalid value: integer `-1`, expected u64"},
        {"test case fractional id", cases_list, R"([{"id":1.5,"input":"","expectedOutput":""}])",
         "invalid type: floating point `1.5`, expected u64"},
        {"test case id as string", cases_list, R"([{"id":"1","input":"","expectedOutput":""}])", R"(invalid type: string "1", expected u64)"},
        {"test case missing fields", cases_list, R"([{"expectedOutput":""}])", "missing field `id`"},
        {"test case two values", cases_list, R"([[1,""]])", "invalid length 2, expected struct TestCaseInput with 3 elements"},
        {"test case four values", cases_list, R"([[1,"","",""]])", "invalid length 4, expected fewer elements in array"},
        {"message without role", messages, R"([{"content":"Q"}])", "missing field `role`"},
        {"empty message", messages, "[{}]", "missing field `role`"},
        {"message without content", messages, R"([{"role":"user"}])", "missing field `content`"},
        {"content not a string", messages, R"([{"role":"user","content":5}])", "invalid type: integer `5`, expected a string"},
        {"message one value", messages, R"([["user"]])", "invalid length 1, expected struct ChatMessage with 2 elements"},
        {"message no values", messages, "[[]]", "invalid length 0, expected struct ChatMessage with 2 elements"},
        {"message three values", messages, R"([["user","Q","x"]])", "invalid length 3, expected fewer elements in array"},
        {"second message a number", messages, R"([["user","Q"],7])", "invalid type: integer `7`, expected struct ChatMessage"},
        {"messages not a list", messages, R"({"role":"user"})", "invalid type: map, expected a sequence"},
    };
    // json::parse throws on malformed text, so a row has to be valid JSON; what is tested starts
    // after parsing. EXPECT lets the remaining rows run when one fails.
    for (const auto& c : cases)
        EXPECT_EQ(c.read(json::parse(c.text)), c.expected) << c.name;
}

TEST(ArgReader, ScalarReaders)
{
    EXPECT_EQ(read_string(json::parse(R"("a")")).value(), "a");
    EXPECT_EQ(read_string(json::parse("null")).error(), "invalid type: null, expected a string");
    EXPECT_EQ(read_string_list(json::parse(R"(["a","b"])")).value(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(read_string_list(json::parse(R"("a")")).error(), R"(invalid type: string "a", expected a sequence)");
    // The largest 64-bit value has to survive exactly; a detour through double would round it up
    // to 18446744073709551616.
    EXPECT_EQ(read_u64(json::parse("18446744073709551615")).value(), 18446744073709551615ull);
    EXPECT_EQ(read_u64(json::parse("0")).value(), 0u);
    // One above the u32 maximum of 4294967295. It is still an integer, so the message blames the
    // value and not the type.
    EXPECT_EQ(read_u32(json::parse("4294967296")).error(), "invalid value: integer `4294967296`, expected u32");
    // To the parser 1e20 is floating point, so the type is wrong before any range matters. The
    // message writes the digits out instead of using an exponent.
    EXPECT_EQ(read_u32(json::parse("1e20")).error(), "invalid type: floating point `100000000000000000000.0`, expected u32");
    EXPECT_EQ(read_bool(json::parse("false")).value(), false);
    EXPECT_EQ(read_bool(json::parse("0")).error(), "invalid type: integer `0`, expected a boolean");
    EXPECT_EQ(describe_found(json::parse("1.5e-7")), "floating point `0.00000015`");
    EXPECT_EQ(describe_found(json::parse("[1]")), "sequence");
    EXPECT_EQ(describe_found(json::parse("false")), "boolean `false`");
    EXPECT_EQ(describe_found(json::parse("-42")), "integer `-42`");
    // The JSON parser turns these escapes into the real characters 0x1B, 0x7F, NUL and carriage
    // return. The description then escapes them in its own style: hexadecimal in braces for the
    // first two, short forms for the others.
    EXPECT_EQ(describe_found(json::parse("\"\\u001b\\u007f\\u0000\\r\"")), R"(string "\u{1b}\u{7f}\0\r")");
}

TEST(ArgReader, AcceptedValues)
{
    auto settings = parse_app_settings_value(json::parse("{" + k_settings_members + "}"));
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_FALSE(settings->isFirstRun.has_value());
    // An explicit null for the optional member gives the same record as leaving it out.
    auto with_null = parse_app_settings_value(json::parse("{" + k_settings_members + R"(,"isFirstRun":null})"));
    ASSERT_TRUE(with_null);
    EXPECT_EQ(*with_null, *settings);
    EXPECT_EQ(parse_app_settings_object(json::parse("{" + k_settings_members + R"(,"isFirstRun":true})"))->isFirstRun, true);

    EXPECT_TRUE(parse_problem_list_value(json::parse("[]")).value().empty());
    // Foreign keys are ignored whatever their value holds, and names are matched by case: ID
    // neither counts as id nor replaces P1.
    auto problems = parse_problem_list_value(json::parse("[{" + k_problem_members + R"(,"ID":{"deep":[1,{}]}}])"));
    ASSERT_TRUE(problems) << problems.error();
    EXPECT_EQ(problems->at(0).id, "P1");

    auto solve = parse_solve_record_value(json::parse("{" + k_solve_members + "}"));
    ASSERT_TRUE(solve) << solve.error();
    // 16:00 at +08:00 is 08:00 UTC, the instant in k_solve_members, so the positional form and the
    // object form give equal records.
    auto positional = parse_solve_record_array(json::parse(R"(["s","P1","Luogu","t","d","2024-05-01T16:00:00+08:00",1,2,"AC"])"));
    ASSERT_TRUE(positional) << positional.error();
    EXPECT_EQ(*positional, *solve);

    // One list may mix objects and positional arrays. The third id, 5000000000, does not fit 32
    // bits, so it shows that ids keep their 64-bit width.
    auto cases = parse_test_case_input_value(json::parse(R"([{"id":1,"input":"a","expectedOutput":"b","x":0},[2,"c","d"],)"
                                                         R"({"id":5000000000,"input":"","expectedOutput":""}])"));
    ASSERT_TRUE(cases) << cases.error();
    EXPECT_EQ(cases->at(0), (TestCaseInput{.id = 1, .input = "a", .expectedOutput = "b"}));
    EXPECT_EQ(cases->at(1), (TestCaseInput{.id = 2, .input = "c", .expectedOutput = "d"}));
    EXPECT_EQ(cases->at(2).id, 5000000000u);
    EXPECT_TRUE(parse_test_case_input_value(json::parse("[]")).value().empty());

    auto messages = parse_chat_message_list_value(json::parse(R"([{"role":"user","content":"Q","name":"x"},["assistant","A"],{"role":"tool","content":""}])"));
    ASSERT_TRUE(messages) << messages.error();
    EXPECT_EQ(messages->at(0), (ChatMessage{.role = "user", .content = "Q"}));
    EXPECT_EQ(messages->at(1), (ChatMessage{.role = "assistant", .content = "A"}));
    EXPECT_EQ(messages->at(2), (ChatMessage{.role = "tool", .content = ""}));
    EXPECT_EQ(chat_message_from_json(json::parse("5")).error(), "invalid type: integer `5`, expected struct ChatMessage");
}

// The points in which reading an argument differs from reading a data file.
TEST(ArgReader, DiffersFromFileReading)
{
    struct Difference {
        const char* name;
        std::string text; // one TrainingSession list, as a file and as an argument
        std::string file_error;
        // Has no position, since the value tree does not tell where its parts stood in the text.
        // "(read)" marks a text that was accepted.
        std::string argument_error;
    };
    // In the member order row the file reader follows the text and stops at title, column 11,
    // right after the ten characters of [{"title": in the input. The tree hands out date before
    // title, so there 6 is reported instead of 5. A sixth positional value is a syntax error in a
    // file but a length error in a tree.
    const Difference cases[] = {
        {"position appended only for files", R"([{"id":5}])", "invalid type: integer `5`, expected a string at line 1 column 8",
         "invalid type: integer `5`, expected a string"},
        {"repeated key", R"([{"id":"a","id":"b","title":"t","date":"d","problemIds":[],"completed":true}])",
         "duplicate field `id` at line 1 column 12", "(read)"},
        {"member order", R"([{"title":5,"date":6}])", "invalid type: integer `5`, expected a string at line 1 column 11",
         "invalid type: integer `6`, expected a string"},
        {"surplus positional values", R"([["a","t","d",[],true,1]])", "trailing characters at line 1 column 23",
         "invalid length 6, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(parse_training_session_text(c.text)), c.file_error) << c.name;
        EXPECT_EQ(error_text(parse_training_session_list_value(json::parse(c.text))), c.argument_error) << c.name;
    }
    // A malformed value under a foreign key fails a file; an argument never
    // gets that far, since the call's text is parsed before any reader runs.
    EXPECT_TRUE(parse_training_session_text(R"([{"x":[1,}])").error().starts_with("expected value"));
}

TEST(ArgReader, ValueTreeKeepsLastOfRepeatedKeys)
{
    // The rule behind problem_with and the repeated key rows: the second b replaces 1 with 3. Keys
    // also come out sorted; a JSON type that kept text order would change which member fails first
    // in ErrorTexts.
    auto tree = json::parse(R"({"b":1,"a":2,"b":3})");
    EXPECT_EQ(tree.dump(), R"({"a":2,"b":3})");
}

} // namespace
