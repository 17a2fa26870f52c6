#include <future>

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

// Three changes wait, one after another, for a lock that another instance
// holds: a getter the page sends after them answers while they all still wait,
// and the changes answer in the order the page sent them.
TEST(StoreFrontend, a_getter_answers_while_changes_wait_for_a_lock_held_elsewhere)
{
    TempHome home;
    TestFrontend f(home.path());
    ASSERT_GT(f.port(), 0) << f.first_line();
    const std::string key = f.invoke_key();
    ASSERT_FALSE(key.empty());
    ASSERT_EQ(f.post("get_problems", json::object()).first, 200);
    const std::string problems_before = read_bytes(home.file("problems.json"));
    LockHolder holder(home.file("store.lock"));
    ASSERT_TRUE(holder.holding());

    std::vector<std::future<json>> toggles;
    for (std::uint64_t seq = 1; seq <= 3; ++seq)
        toggles.push_back(std::async(std::launch::async,
            [&f, &key, seq] { return f.invoke(key, seq, "toggle_favorite_problem", {{"problemId", "P1001"}}); }));
    json got = f.invoke(key, 4, "get_problems", json::object());
    // None of the changes can answer before the lock has been held against
    // the first for its whole wait.
    for (auto& toggle : toggles)
        EXPECT_NE(toggle.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "a change answered before the getter";
    EXPECT_TRUE(holder.alive());
    EXPECT_EQ(got, (json{{"ok", true}, {"value", json::parse(problems_before)}}));

    // The first is turned away as ever; once the lock is free the other two
    // have it, the second before the third.
    const json first = toggles[0].get();
    holder.let_go();
    EXPECT_EQ(first, (json{{"ok", false}, {"error", busy_text("problems.json", home.file("store.lock"))}}));
    const json second = toggles[1].get();
    const json third = toggles[2].get();
    ASSERT_EQ(second["ok"], true) << second.dump();
    ASSERT_EQ(third["ok"], true) << third.dump();
    EXPECT_EQ(second["value"][0]["isFavorite"], true);
    EXPECT_EQ(third["value"][0]["isFavorite"], false);
    EXPECT_EQ(read_bytes(home.file("problems.json")), problems_before);
}

} // namespace
