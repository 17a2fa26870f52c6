/*
 * Checks the text that the writers produce, in an indented form for data files and a compact form
 * for replies. Exact strings fix member order, spacing, escapes and how absent values appear, so a
 * change in layout shows up as a failed comparison. Long strings are compared with nlohmann's
 * output instead of a literal. The round trip test then sends records through the writers and back
 * through the file and argument readers, which must return equal records.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "records/arg_reader.hpp"
#include "records/file_reader.hpp"
#include "records/json_writer.hpp"
#include "sample_records.hpp"

namespace {

TEST(JsonWriter, PrettyProblemListLayoutByteForByte)
{
    // The newlines in the sample and the absent lastPracticed are there to show up in the expected
    // text.
    Problem p{.id = "P1",
              .title = "T",
              .oj = "Luogu",
              .difficulty = "",
              .tags = {"dp"},
              .timeLimitMs = 1000,
              .memoryLimitKb = 128,
              .descriptionMd = "d",
              .inputFormat = "i",
              .outputFormat = "o",
              .samples = {{.input = "1\n", .output = "2\n"}},
              .hint = "",
              .sourceUrl = "u",
              .isFavorite = false,
              .lastPracticed = std::nullopt};
    // Two spaces per level, one space after the colon, members in a fixed order and no newline
    // after the last bracket. A newline inside a value is written as the two characters \n, so the
    // layout does not depend on the data. An absent lastPracticed is written as null, not left
    // out.
    const std::string expected = "[\n"
                                 "  {\n"
                                 "    \"id\": \"P1\",\n"
                                 "    \"title\": \"T\",\n"
                                 "    \"oj\": \"Luogu\",\n"
                                 "    \"difficulty\": \"\",\n"
                                 "    \"tags\": [\n"
                                 "      \"dp\"\n"
                                 "    ],\n"
                                 "    \"timeLimitMs\": 1000,\n"
                                 "    \"memoryLimitKb\": 128,\n"
                                 "    \"descriptionMd\": \"d\",\n"
                                 "    \"inputFormat\": \"i\",\n"
                                 "    \"outputFormat\": \"o\",\n"
                                 "    \"samples\": [\n"
                                 "      {\n"
                                 "        \"input\": \"1\\n\",\n"
                                 "        \"output\": \"2\\n\"\n"
                                 "      }\n"
                                 "    ],\n"
                                 "    \"hint\": \"\",\n"
                                 "    \"sourceUrl\": \"u\",\n"
                                 "    \"isFavorite\": false,\n"
                                 "    \"lastPracticed\": null\n"
                                 "  }\n"
                                 "]";
    EXPECT_EQ(write_problem_list_pretty({p}).value(), expected);
}

TEST(JsonWriter, PrettySettingsLayout)
{
    AppSettings s = sample_settings();
    // An absent optional setting must still appear as a member, with the value null.
    s.isFirstRun.reset();
    // An empty list stays on its line as [] instead of opening an indented block.
    s.compilerFlags = {};
    const std::string expected = "{\n"
                                 "  \"isFirstRun\": null,\n"
                                 "  \"theme\": \"OneDarkPro\",\n"
                                 "  \"compilerPath\": \"g++\",\n"
                                 "  \"compilerFlags\": [],\n"
                                 "  \"enableCodeTemplate\": true,\n"
                                 "  \"codeTemplate\": \"#include <bits/stdc++.h>\\nint main() {}\\n\",\n"
                                 "  \"aiBaseUrl\": \"http://127.0.0.1:1/v1\",\n"
                                 "  \"aiApiKey\": \"\",\n"
                                 "  \"aiModel\": \"m\",\n"
                                 "  \"preferTerminalRun\": false,\n"
                                 "  \"dailyGoal\": 4294967295,\n"
                                 "  \"autoSave\": true,\n"
                                 "  \"fontSize\": 14,\n"
                                 "  \"fontFamily\": \"Fira Code\"\n"
                                 "}";
    EXPECT_EQ(write_app_settings_pretty(s).value(), expected);
}

TEST(JsonWriter, EmptyListsAreTwoBrackets)
{
    EXPECT_EQ(write_session_list_pretty({}).value(), "[]");
    EXPECT_EQ(write_problem_list_pretty({}).value(), "[]");
    EXPECT_EQ(encode_solve_list_response({}).value(), "[]");
    EXPECT_EQ(encode_diagnostic_list_response({}).value(), "[]");
    Problem p = sample_problem();
    p.samples.clear();
    // The compact form has no space after the colon, the indented form on the next line has one;
    // an empty nested list is [] in both.
    EXPECT_NE(encode_problem_response(p).value().find("\"samples\":[]"), std::string::npos);
    EXPECT_NE(write_problem_list_pretty({p}).value().find("\"samples\": [],\n"), std::string::npos);
}

TEST(JsonWriter, StringEscapes)
{
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"\t\n\r\"\\\x01/", R"("\t\n\r\"\\\u0001/")"},
        {"\b\f\x1b\x1f", R"("\b\f\u001b\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"中文", "\"中文\""},
        {"", "\"\""},
        {std::string("a\0b", 3), R"("a\u0000b")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_string(c.text), c.written) << c.text;
}

// Long texts cross every growth of the buffer; the escapes agree with
// nlohmann's, which escapes the same set the same way.
TEST(JsonWriter, LongTextsMatchTreeEscaping)
{
    std::string text;
    // A round adds 8 bytes, 160000 in total: a three-byte character, one byte that runs through 0
    // to 127, and four more with a backslash and a quote. Escapes so fall at many different
    // offsets.
    for (int i = 0; i < 20000; ++i)
        text += std::string("第") + static_cast<char>(i % 128) + "\\\"/x";
    EXPECT_EQ(json_string(text), nlohmann::json(text).dump());
    std::string prefixed = "keep";
    // Appending must leave the text already in the buffer untouched.
    append_json_string(prefixed, text);
    EXPECT_EQ(prefixed, "keep" + nlohmann::json(text).dump());
}

// The command layer may assemble a list reply itself from the record writers.
TEST(JsonWriter, RecordWritersAppend)
{
    std::vector<Problem> problems = {sample_problem(), sample_problem()};
    // The record writer adds neither brackets nor commas, so the caller supplies them. Joined this
    // way the bytes must equal those of the list encoder.
    std::string out = "[";
    write_problem_compact(out, problems[0]);
    out += ",";
    write_problem_compact(out, problems[1]);
    out += "]";
    EXPECT_EQ(out, encode_problem_list_response(problems).value());
}

TEST(JsonWriter, NumbersAndAbsentValues)
{
    // The exit code is signed while the duration uses the full unsigned 64-bit range, so its
    // maximum must not turn negative. The keys are stdout and stderr, without the suffix of the
    // field names.
    TerminalCommandResult t{.exitCode = -1, .stdout_text = "o", .stderr_text = "e", .durationMs = 18446744073709551615ull};
    EXPECT_EQ(encode_terminal_result_response(t).value(),
              R"({"exitCode":-1,"stdout":"o","stderr":"e","durationMs":18446744073709551615})");
    // Fields not set here are written as empty strings and 0, not omitted.
    TerminalCommandResult lowest{.exitCode = INT32_MIN};
    EXPECT_EQ(encode_terminal_result_response(lowest).value(),
              R"({"exitCode":-2147483648,"stdout":"","stderr":"","durationMs":0})");

    // The first test case has no errorMessage and gets null, the second has one and gets the text.
    // Its unset fields show the defaults.
    RunResult run{.success = true,
                  .isCompilationError = false,
                  .compilerOutput = "",
                  .testcases = {{.id = 1, .input = "1", .expectedOutput = "2", .actualOutput = "2", .verdict = "AC", .timeMs = 3, .memoryKb = 4},
                                {.id = 2, .verdict = "TLE", .timeMs = 1000, .errorMessage = "Time Limit Exceeded"}},
                  .overallVerdict = "TLE",
                  .totalTimeMs = 1003,
                  .maxMemoryKb = 4};
    EXPECT_EQ(encode_run_result_response(run).value(),
              R"({"success":true,"isCompilationError":false,"compilerOutput":"","testcases":[)"
              R"({"id":1,"input":"1","expectedOutput":"2","actualOutput":"2","verdict":"AC","timeMs":3,"memoryKb":4,"errorMessage":null},)"
              R"({"id":2,"input":"","expectedOutput":"","actualOutput":"","verdict":"TLE","timeMs":1000,"memoryKb":0,"errorMessage":"Time Limit Exceeded"}],)"
              R"("overallVerdict":"TLE","totalTimeMs":1003,"maxMemoryKb":4})");

    // With no failed round the member is still present, as null.
    StressResult none{.totalRounds = 10, .passedRounds = 10, .success = true};
    EXPECT_EQ(encode_stress_result_response(none).value(),
              R"({"totalRounds":10,"passedRounds":10,"success":true,"isCompilationError":false,"compilerOutput":"","failedRound":null})");
    // success is not set and must come out false, as must passed inside the round.
    StressResult failed{.totalRounds = 10, .passedRounds = 2, .failedRound = StressRound{.round = 3, .input = "5", .solOutput = "1", .bruteOutput = "2", .errorMsg = "x"}};
    EXPECT_EQ(encode_stress_result_response(failed).value(),
              R"({"totalRounds":10,"passedRounds":2,"success":false,"isCompilationError":false,"compilerOutput":"",)"
              R"("failedRound":{"round":3,"passed":false,"input":"5","solOutput":"1","bruteOutput":"2","errorMsg":"x"}})");

    EXPECT_EQ(encode_diagnostic_list_response({{.line = 12, .column = 5, .message = "expected ';'", .severity = "error"}}).value(),
              R"([{"line":12,"column":5,"message":"expected ';'","severity":"error"}])");
    EXPECT_EQ(toolchain_info_to_json({.variant = "none"}), R"({"variant":"none","gppPath":null,"version":null})");
    EXPECT_EQ(toolchain_info_to_json({.variant = "system", .gppPath = "g++", .version = "g++ 12"}),
              R"({"variant":"system","gppPath":"g++","version":"g++ 12"})");
    // An unset total is written as null, which keeps it apart from a total of 0.
    EXPECT_EQ(toolchain_progress_to_json({.phase = "verify"}), R"({"phase":"verify","downloaded":0,"total":null})");
    EXPECT_EQ(toolchain_progress_to_json({.phase = "download", .downloaded = 5, .total = 9}),
              R"({"phase":"download","downloaded":5,"total":9})");

    AppSettings s = sample_settings();
    s.isFirstRun.reset();
    EXPECT_TRUE(encode_settings_response(s).value().starts_with(R"({"isFirstRun":null,"theme":"OneDarkPro",)"));
}

TEST(JsonWriter, DateTimeMembers)
{
    Problem p = sample_problem();
    // The fraction is written with six digits, .120500 and not .1205; the solve time below falls
    // on a whole second and has no fraction.
    EXPECT_TRUE(encode_problem_response(p).value().ends_with(R"("isFavorite":true,"lastPracticed":"2024-05-01T00:00:00.120500Z"})"));
    p.lastPracticed.reset();
    EXPECT_TRUE(encode_problem_response(p).value().ends_with(R"("lastPracticed":null})"));
    EXPECT_NE(encode_solve_list_response({sample_solve()}).value().find(R"("solvedAt":"2024-05-01T00:00:00Z")"), std::string::npos);
}

// Written in either form, read back by either reader, the record is unchanged.
TEST(JsonWriter, RoundTripsThroughBothReaders)
{
    std::vector<Problem> problems = {sample_problem(), sample_problem()};
    // The second problem has no date and no tags, so present and absent values both make the trip.
    problems[1].lastPracticed.reset();
    problems[1].tags.clear();
    std::vector<SolveRecord> solves = {sample_solve()};
    std::vector<TrainingSession> sessions = {sample_session()};
    AppSettings settings = sample_settings();

    auto pretty_problems = write_problem_list_pretty(problems).value();
    auto compact_problems = encode_problem_list_response(problems).value();
    EXPECT_EQ(parse_problem_text(pretty_problems).value(), problems);
    EXPECT_EQ(parse_problem_text(compact_problems).value(), problems);
    // Compared as trees, the two forms must be equal, so they differ in white space but not in
    // content.
    EXPECT_EQ(nlohmann::json::parse(pretty_problems), nlohmann::json::parse(compact_problems));
    EXPECT_EQ(parse_problem_list_value(nlohmann::json::parse(compact_problems)).value(), problems);

    EXPECT_EQ(parse_solve_record_text(write_solve_list_pretty(solves).value()).value(), solves);
    EXPECT_EQ(parse_solve_record_text(encode_solve_list_response(solves).value()).value(), solves);
    // The solve reader takes one record, not a list, so the first element is picked out of the
    // parsed reply.
    auto solve_tree = nlohmann::json::parse(encode_solve_list_response(solves).value());
    EXPECT_EQ(parse_solve_record_value(solve_tree[0]).value(), solves[0]);

    EXPECT_EQ(parse_training_session_text(write_session_list_pretty(sessions).value()).value(), sessions);
    EXPECT_EQ(parse_training_session_list_value(nlohmann::json::parse(encode_session_list_response(sessions).value())).value(), sessions);

    EXPECT_EQ(parse_app_settings_text(write_app_settings_pretty(settings).value()).value(), settings);
    EXPECT_EQ(parse_app_settings_value(nlohmann::json::parse(encode_settings_response(settings).value())).value(), settings);
    // The settings are written again without isFirstRun, since null has to come back as absent and
    // not as false.
    settings.isFirstRun.reset();
    EXPECT_EQ(parse_app_settings_text(write_app_settings_pretty(settings).value()).value(), settings);
}

TEST(JsonWriter, ChatMessageTreeWritesContentFirst)
{
    // The tree sorts its keys, so content precedes role although role is given first.
    auto tree = chat_message_to_json({.role = "tool", .content = ""});
    EXPECT_EQ(tree.dump(), R"({"content":"","role":"tool"})");
}

} // namespace
