#include <regex>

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

} // namespace
