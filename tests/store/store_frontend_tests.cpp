#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "records/file_reader.hpp"
#include "store/store.hpp"
#include "store_test_support.hpp"

namespace {

using nlohmann::json;

TEST(StoreFrontend, store_commands_answer_over_ipc_and_change_the_home_folder)
{
    TempHome home;
    TestFrontend f(home.path());
    ASSERT_GT(f.port(), 0) << f.first_line();

    auto [status, body] = f.post("get_problems", json::object());
    EXPECT_EQ(status, 200);
    EXPECT_EQ(json::parse(body)[0]["id"], "P1001");
    EXPECT_EQ(ok(parse_problem_text(read_bytes(home.file("problems.json")))), seed_problems());

    std::tie(status, body) = f.post("toggle_favorite_problem", {{"problemId", "P1001"}});
    EXPECT_EQ(status, 200);
    EXPECT_EQ(json::parse(body)[0]["isFavorite"], true);
    EXPECT_TRUE(ok(parse_problem_text(read_bytes(home.file("problems.json"))))[0].isFavorite);

    json sessions = {{{"id", "s1"}, {"title", "周赛"}, {"date", "2026-12-16"}, {"problemIds", {"P1001"}}, {"completed", false}}};
    std::tie(status, body) = f.post("save_sessions_list", {{"sessions", sessions}});
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, "null");
    std::tie(status, body) = f.post("get_sessions", json::object());
    EXPECT_EQ(json::parse(body), sessions);

    std::tie(status, body) = f.post("toggle_favorite_problem", json::object());
    EXPECT_EQ(status, 400);
    EXPECT_EQ(body,
        json("invalid args `problemId` for command `toggle_favorite_problem`: command toggle_favorite_problem missing required key problemId")
            .dump());
}

} // namespace
