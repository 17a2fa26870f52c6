/*
 * Runs the runner's commands through their route table with JSON arguments and checks the text or
 * error that comes back. Every test goes through call(), which finds the row by name and invokes
 * its body with an environment made by env_in(). What the commands write lands in the test's
 * TempDir, so that object has to outlive the calls. Replies are compared as text where the order
 * of keys counts and as parsed JSON elsewhere. Real processes are started, so g++ and a shell must
 * be present.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/routes.hpp"
#include "test_support.hpp"

namespace {

using nlohmann::json;

// An unknown name both records a failure and returns an error, so a caller's ASSERT_TRUE stops
// there and does not parse a reply that never came. A wrong value in runs is recorded too, but the
// body is still called.
Result<std::string> call(const std::string& name, json args, const CommandEnv& env)
{
    for (const auto& row : runner_rows())
        if (row.name == name) {
            EXPECT_EQ(row.runs, Runs::Task);
            return row.body(CommandCall{name, std::move(args)}, env);
        }
    ADD_FAILURE() << name << " is not routed";
    return fail("not routed");
}

CommandEnv env_in(const TempDir& temp)
{
    return {.home = temp.path, .exe_dir = k_launcher.parent_path(), .temp_dir = temp.path, .endpoints = {}, .emit = {}};
}

TEST(RunnerRoutes, RunCodeTakesItsDefaultsForAbsentOrNullKeys)
{
    TempDir temp;
    const auto source = read_text(k_fixtures / "judge/flags_given/solution.cpp");
    // The expected text has no line end although the program prints one: the AC below also shows
    // that a final newline does not count against an answer.
    const json cases = json::array({{{"id", 1}, {"input", ""}, {"expectedOutput", "optimized"}}});
    // The first set leaves the three optional keys out, the second sends them as null; both have
    // to end in the same reply.
    for (const json& args : {json{{"sourceCode", source}, {"testcases", cases}},
                             json{{"sourceCode", source}, {"testcases", cases}, {"compilerPath", nullptr},
                                  {"flags", nullptr}, {"timeLimitMs", nullptr}}}) {
        auto r = call("run_code", args, env_in(temp));
        ASSERT_TRUE(r) << r.error();
        const auto reply = json::parse(*r);
        EXPECT_EQ(reply["overallVerdict"], "AC") << *r;
        EXPECT_EQ(reply["testcases"][0]["actualOutput"], "optimized\n");
        EXPECT_EQ(reply.begin().key(), "compilerOutput"); // nlohmann sorts; the text holds the order
        EXPECT_TRUE(r->starts_with("{\"success\":true,\"isCompilationError\":false,\"compilerOutput\":"));
    }
}

TEST(RunnerRoutes, ArgumentErrorsNameTheFirstFailingKey)
{
    TempDir temp;
    const auto env = env_in(temp);
    struct Case {
        std::string command;
        json args;
        // Only the start of the error is compared, so more detail may follow it.
        std::string error_start;
    };
    // The empty object has none of the keys, and the error speaks of sourceCode, the first one
    // read. A null compilerPath is refused by check_syntax although run_code takes it as absent.
    // An id of -1 is a wrong value, a limit of 1.5 a wrong type.
    const Case cases[] = {
        {"check_syntax", json::object(),
         "invalid args `sourceCode` for command `check_syntax`: command check_syntax missing required key sourceCode"},
        {"check_syntax", {{"sourceCode", "x"}, {"compilerPath", nullptr}, {"flags", json::array()}},
         "invalid args `compilerPath` for command `check_syntax`: invalid type: null"},
        {"check_syntax", {{"sourceCode", "x"}, {"compilerPath", "g++"}, {"flags", "-O2"}},
         "invalid args `flags` for command `check_syntax`: invalid type: string \"-O2\""},
        {"run_code", {{"sourceCode", "x"}},
         "invalid args `testcases` for command `run_code`: command run_code missing required key testcases"},
        {"run_code", {{"sourceCode", "x"}, {"testcases", json::array({{{"id", -1}, {"input", ""}, {"expectedOutput", ""}}})}},
         "invalid args `testcases` for command `run_code`: invalid value: integer `-1`"},
        {"run_code", {{"sourceCode", "x"}, {"testcases", json::array()}, {"timeLimitMs", 1.5}},
         "invalid args `timeLimitMs` for command `run_code`: invalid type: floating point `1.5`"},
        {"write_temp_code", {{"extension", "cpp"}},
         "invalid args `sourceCode` for command `write_temp_code`: command write_temp_code missing required key sourceCode"},
        {"run_terminal_command", {{"command", "true"}, {"cwd", 5}},
         "invalid args `cwd` for command `run_terminal_command`: invalid type: integer `5`"},
        {"open_url", {{"url", json::array()}}, "invalid args `url` for command `open_url`: invalid type: sequence"},
    };
    for (const auto& c : cases) {
        auto r = call(c.command, c.args, env);
        ASSERT_FALSE(r) << c.command << " " << c.args.dump();
        EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    }
    // Nothing was written by a refused call.
    EXPECT_FALSE(std::filesystem::exists(temp.path / "mird_ide_syntax"));
    EXPECT_FALSE(std::filesystem::exists(temp.path / "mird_ide_runner"));
}

TEST(RunnerRoutes, RepliesOfTheSmallCommands)
{
    TempDir temp;
    const auto env = env_in(temp);
    auto paths = call("write_temp_code", {{"sourceCode", "int main(){}"}, {"extension", "cpp"}}, env);
    ASSERT_TRUE(paths) << paths.error();
    const auto pair = json::parse(*paths);
    ASSERT_EQ(pair.size(), 2u);
    // The reply is a pair of paths with the source file first.
    EXPECT_EQ(read_text(pair[0].get<std::string>()), "int main(){}");

    auto term = call("run_terminal_command", {{"command", "printf x; exit 3"}, {"cwd", nullptr}}, env);
    ASSERT_TRUE(term) << term.error();
    // The comparison ends before the duration, which changes from run to run. Exit status 3 is
    // still a successful reply.
    EXPECT_TRUE(term->starts_with("{\"exitCode\":3,\"stdout\":\"x\",\"stderr\":\"\",\"durationMs\":")) << *term;

    auto diags = call("check_syntax", {{"sourceCode", "int main() { return x; }"}, {"compilerPath", "g++"},
                                       {"flags", json::array()}}, env);
    ASSERT_TRUE(diags) << diags.error();
    // The unknown x stands at column 21: the text up to the brace and its blank takes 13
    // characters, "return " seven more.
    EXPECT_TRUE(diags->starts_with("[{\"line\":1,\"column\":21,\"message\":\"")) << *diags;

    // Even with no test cases the compiler is started, so a missing one is an error of the command
    // itself and not a reply with a verdict.
    auto compiler = call("run_code", {{"sourceCode", "int main(){}"}, {"testcases", json::array()},
                                      {"compilerPath", "no-such-compiler-veltrin"}}, env);
    ASSERT_FALSE(compiler);
    EXPECT_EQ(compiler.error(), "Failed to invoke compiler 'no-such-compiler-veltrin': No such file or directory (os error 2)");
}

} // namespace
