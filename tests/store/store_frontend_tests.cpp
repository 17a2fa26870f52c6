#include <future>
#include <regex>

#include <fmt/format.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "records/file_reader.hpp"
#include "store/store.hpp"
#include "store_test_support.hpp"

namespace {

using nlohmann::json;

// The test front end with its own home folder, driven as the page drives it.
struct Frontend {
    TempHome home;
    ChildProgram child = ChildProgram::start({VELTRIN_TEST_FRONTEND, "--port", "0"},
        {"HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home.path() / ".local/share").string(),
            "XDG_CACHE_HOME=" + (home.path() / ".cache").string(), "XDG_CONFIG_HOME=" + (home.path() / ".config").string()});
    int port = 0;
    std::string first_line = child.read_line();

    Frontend()
    {
        std::smatch m;
        if (std::regex_match(first_line, m, std::regex(R"(listening on http://127\.0\.0\.1:(\d+))")))
            port = std::stoi(m[1]);
    }

    // The invoke key of the bridge that the start page carries.
    std::string invoke_key()
    {
        httplib::Client client("127.0.0.1", port);
        auto page = client.Get("/");
        std::smatch m;
        std::string body = page ? page->body : "";
        return std::regex_search(body, m, std::regex(R"RE(var KEY = "([0-9a-f]{32})")RE")) ? m[1].str() : "";
    }

    // The bridge's answer to the page's call number `seq`, as the page sends it.
    json invoke(const std::string& key, std::uint64_t seq, const std::string& command, const json& args)
    {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(30, 0);
        json body = {{"cmd", command}, {"args", args}, {"key", key}, {"session", "page"}, {"seq", seq}};
        auto res = client.Post("/__veltrin/invoke", {{"Origin", fmt::format("http://127.0.0.1:{}", port)}}, body.dump(),
            "application/json");
        return res ? json::parse(res->body) : json();
    }

    // Status and body of POST /ipc/<command>.
    std::pair<int, std::string> post(const std::string& command, const json& args)
    {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(30, 0);
        auto res = client.Post("/ipc/" + command, args.dump(), "application/json");
        if (!res)
            return {0, ""};
        return {res->status, res->body};
    }
};

TEST(StoreFrontend, store_commands_answer_over_ipc_and_change_the_home_folder)
{
    Frontend f;
    ASSERT_GT(f.port, 0) << f.first_line;

    auto [status, body] = f.post("get_problems", json::object());
    EXPECT_EQ(status, 200);
    EXPECT_EQ(json::parse(body)[0]["id"], "P1001");
    EXPECT_EQ(ok(parse_problem_text(read_bytes(f.home.file("problems.json")))), seed_problems());

    std::tie(status, body) = f.post("toggle_favorite_problem", {{"problemId", "P1001"}});
    EXPECT_EQ(status, 200);
    EXPECT_EQ(json::parse(body)[0]["isFavorite"], true);
    EXPECT_TRUE(ok(parse_problem_text(read_bytes(f.home.file("problems.json"))))[0].isFavorite);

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
    Frontend f;
    ASSERT_GT(f.port, 0) << f.first_line;
    const std::string key = f.invoke_key();
    ASSERT_FALSE(key.empty());
    ASSERT_EQ(f.post("get_problems", json::object()).first, 200);
    const std::string problems_before = read_bytes(f.home.file("problems.json"));
    LockHolder holder(f.home.file("store.lock"));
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
    EXPECT_EQ(first, (json{{"ok", false}, {"error", busy_text("problems.json", f.home.file("store.lock"))}}));
    const json second = toggles[1].get();
    const json third = toggles[2].get();
    ASSERT_EQ(second["ok"], true) << second.dump();
    ASSERT_EQ(third["ok"], true) << third.dump();
    EXPECT_EQ(second["value"][0]["isFavorite"], true);
    EXPECT_EQ(third["value"][0]["isFavorite"], false);
    EXPECT_EQ(read_bytes(f.home.file("problems.json")), problems_before);
}

} // namespace
