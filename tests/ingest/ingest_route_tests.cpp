/*
 * Runs the bodies of the fetch_problem_online and submit_problem rows straight from command_table,
 * without a task runtime, and compares the reply or error text exactly. The fetch is led to a
 * local server through the judge origin in the command environment. Replies are JSON text, so key
 * order and compact form are part of what is checked.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http/local_server.hpp"
#include "lib/command.hpp"

namespace {

using json = nlohmann::json;

// Looks the row up by name and runs its body on the calling thread. The expectation on Runs::Task
// catches a row moved to the in-order kind, and a name without a row gives an error.
Result<std::string> call(std::string_view name, json args, CommandEnv env = {})
{
    for (const CommandRow& row : command_table())
        if (row.name == name) {
            EXPECT_EQ(row.runs, Runs::Task);
            return row.body(CommandCall{.name = std::string(name), .args = std::move(args)}, env);
        }
    return fail("not routed");
}

TEST(IngestRoutes, FetchProblemOnlineAnswersTheCompactRecord)
{
    LocalServer judge;
    int requests = 0;
    judge.server.Get("/problem/P1001", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content(R"({"data":{"problem":{"title":"A+B","samples":[["1 2","3"]]}}})", "application/json");
    });
    judge.start();
    CommandEnv env;
    env.endpoints.judge_origin = judge.origin();

    auto reply = call("fetch_problem_online", {{"problemId", " p1001 "}}, env);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(*reply, R"({"id":"P1001","title":"A+B","oj":"Luogu","difficulty":"暂无评定","tags":[],"timeLimitMs":1000,)"
                      R"("memoryLimitKb":128000,"descriptionMd":"","inputFormat":"","outputFormat":"","samples":[{"input":"1 2","output":"3"}],)"
                      R"("hint":"","sourceUrl":")" + judge.url("/problem/P1001") + R"(","isFavorite":false,"lastPracticed":null})");

    EXPECT_EQ(call("fetch_problem_online", {{"problemId", 1001}}, env).error(),
              "invalid args `problemId` for command `fetch_problem_online`: invalid type: integer `1001`, expected a string");
    EXPECT_EQ(call("fetch_problem_online", json::object(), env).error(),
              "invalid args `problemId` for command `fetch_problem_online`: command fetch_problem_online missing required key problemId");
    // The two calls with unusable arguments are refused before anything is fetched, so the count
    // stays at one.
    EXPECT_EQ(requests, 1);

    judge.server.Get("/problem/NONE", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    EXPECT_EQ(call("fetch_problem_online", {{"problemId", "none"}}, env).error(), "Luogu server returned status 404 Not Found");
}

TEST(IngestRoutes, SubmitProblemOnlyConfirms)
{
    // The reply is a JSON string, hence the inner quotes, and repeats the identifier as typed,
    // without upper-casing it.
    EXPECT_EQ(call("submit_problem", {{"problemId", "p1001"}, {"code", "int main(){}"}}), R"("Submitted p1001 successfully")");
    EXPECT_EQ(call("submit_problem", {{"problemId", "p1001"}}).error(),
              "invalid args `code` for command `submit_problem`: command submit_problem missing required key code");
    // With both keys missing, problemId is the one named.
    EXPECT_EQ(call("submit_problem", json::object()).error(),
              "invalid args `problemId` for command `submit_problem`: command submit_problem missing required key problemId");
}

} // namespace
