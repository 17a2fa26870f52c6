#include <chrono>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "child.hpp"

namespace {

struct Frontend {
    std::filesystem::path home = fresh_folder("veltrin-frontend-home");
    std::filesystem::path logs = fresh_folder("veltrin-frontend-logs");
    Child child;
    int port = 0;
    std::string first_line;

    explicit Frontend(std::vector<std::string> extra = {}, const std::vector<std::pair<std::string, std::string>>& env = {})
    {
        std::vector<std::string> argv = {VELTRIN_TEST_FRONTEND, "--port", "0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        child = Child::start(argv, home, logs, env);
        for (int i = 0; i < 200 && first_line.empty(); ++i) {
            std::string text = read_text(child.out);
            if (auto nl = text.find('\n'); nl != std::string::npos)
                first_line = text.substr(0, nl);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        std::smatch m;
        if (std::regex_match(first_line, m, std::regex(R"(listening on http://127\.0\.0\.1:(\d+))")))
            port = std::stoi(m[1]);
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
    httplib::Client client() const
    {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(60, 0);
        return c;
    }
};

} // namespace

TEST(test_frontend, ipc_replies_and_errors)
{
    Frontend f;
    ASSERT_GT(f.port, 0) << f.first_line << read_text(f.child.err);
    auto c = f.client();
    auto settings = c.Post("/ipc/get_settings", "{}", "application/json");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->status, 200);
    EXPECT_TRUE(nlohmann::json::parse(settings->body).is_object());

    struct Row {
        const char* path;
        const char* body;
        const char* origin;
        const char* error;
    };
    const Row rows[] = {
        {"/ipc/no_such_command", "{}", nullptr, "Command no_such_command not found"},
        {"/ipc/get_settings%20", "{}", nullptr, "Command get_settings  not found"},
        {"/ipc/plugin:shell%7Copen", R"({"path":"https://example.com"})", nullptr, "Command plugin:shell|open not allowed by ACL"},
        {"/ipc/plugin:fs%7Cread_file", R"({"path":"/etc/passwd"})", nullptr, "Command plugin:fs|read_file not allowed by ACL"},
        {"/ipc/get_settings", "{}", "http://evil.example", "Command get_settings not allowed by ACL"},
        {"/ipc/plugin:shell%7Cspawn", R"({"program":"g++","args":[],"onEvent":1})", nullptr,
            "program not allowed on the configured shell scope: g++"},
    };
    for (auto& r : rows) {
        httplib::Headers headers;
        if (r.origin)
            headers.emplace("Origin", r.origin);
        auto res = c.Post(r.path, headers, r.body, "application/json");
        ASSERT_TRUE(res) << r.path;
        EXPECT_EQ(res->status, 400) << r.path;
        EXPECT_EQ(res->body, nlohmann::json(r.error).dump()) << r.path;
    }
    auto bad_json = c.Post("/ipc/get_settings", "{not json", "application/json");
    ASSERT_TRUE(bad_json);
    EXPECT_EQ(bad_json->status, 400);
    EXPECT_TRUE(nlohmann::json::parse(bad_json->body).is_string());
    auto run = c.Post("/ipc/plugin:shell%7Cexecute", R"({"program":"g++","args":["--version"]})", "application/json");
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status, 200);
    EXPECT_EQ(nlohmann::json::parse(run->body)["code"], 0);
}

TEST(test_frontend, serves_the_ui_with_the_bridge)
{
    Frontend f;
    ASSERT_GT(f.port, 0);
    auto c = f.client();
    auto page = c.Get("/problems");
    ASSERT_TRUE(page);
    if (page->status == 404)
        GTEST_SKIP() << "built without ui/dist";
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html");
    EXPECT_FALSE(page->has_header("Content-Security-Policy"));
    EXPECT_NE(page->body.find("window.__VELTRIN__"), std::string::npos);
    EXPECT_NE(page->body.find("veltrin-saved-theme"), std::string::npos);
    EXPECT_NE(page->body.find("id=\"root\""), std::string::npos);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(page->body, m, std::regex(R"RE(src="(/assets/index-[^"]+\.js)")RE")));
    auto script = c.Get(m[1].str());
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript");
}

TEST(test_frontend, bridge_requests_need_the_key_and_our_origin)
{
    Frontend f;
    ASSERT_GT(f.port, 0);
    auto c = f.client();
    auto page = c.Get("/");
    ASSERT_TRUE(page);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(page->body, m, std::regex(R"RE(var KEY = "([0-9a-f]{32})")RE")));
    std::string key = m[1];
    auto invoke = [&](const std::string& k, const char* origin) {
        httplib::Headers headers;
        if (origin)
            headers.emplace("Origin", origin);
        nlohmann::json body = {{"cmd", "get_settings"}, {"args", nlohmann::json::object()}, {"key", k}, {"session", "s1"}};
        auto res = c.Post("/__veltrin/invoke", headers, body.dump(), "application/json");
        return res ? nlohmann::json::parse(res->body) : nlohmann::json();
    };
    auto good = invoke(key, f.origin().c_str());
    EXPECT_EQ(good["ok"], true) << good.dump();
    EXPECT_TRUE(good["value"].is_object());
    auto wrong_key = invoke("00000000000000000000000000000000", f.origin().c_str());
    EXPECT_EQ(wrong_key["ok"], false);
    EXPECT_EQ(wrong_key["error"], "Command get_settings not allowed: missing or wrong invoke key");
    auto foreign = invoke(key, "http://evil.example");
    EXPECT_EQ(foreign["error"], "Command get_settings not allowed by ACL");
    auto events = c.Get("/__veltrin/events?session=s1&key=wrong");
    ASSERT_TRUE(events);
    EXPECT_EQ(events->status, 403);
}

// Fetches may overtake one another on their way; the page's numbering puts
// its calls back in the order it made them, as the window's bridge keeps them.
TEST(test_frontend, bridge_calls_run_in_the_order_the_page_numbered_them)
{
    Frontend f;
    ASSERT_GT(f.port, 0);
    auto page = f.client().Get("/");
    ASSERT_TRUE(page);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(page->body, m, std::regex(R"RE(var KEY = "([0-9a-f]{32})")RE")));
    const std::string key = m[1];
    auto save = [&](std::uint64_t seq, const char* title) {
        nlohmann::json problem = {{"id", "P1"}, {"title", title}, {"oj", ""}, {"difficulty", ""}, {"tags", nlohmann::json::array()},
            {"timeLimitMs", 1000}, {"memoryLimitKb", 1024}, {"descriptionMd", ""}, {"inputFormat", ""}, {"outputFormat", ""},
            {"samples", nlohmann::json::array()}, {"hint", ""}, {"sourceUrl", ""}, {"isFavorite", false}, {"lastPracticed", nullptr}};
        nlohmann::json body = {{"cmd", "save_problems_list"}, {"args", {{"problems", {problem}}}}, {"key", key},
            {"session", "ordered"}, {"seq", seq}};
        auto res = f.client().Post("/__veltrin/invoke", {{"Origin", f.origin()}}, body.dump(), "application/json");
        return res ? nlohmann::json::parse(res->body) : nlohmann::json();
    };
    // The second call arrives first, and waits for the first.
    nlohmann::json second;
    std::thread late([&] { second = save(2, "made second"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(save(1, "made first")["ok"], true);
    late.join();
    EXPECT_EQ(second["ok"], true) << second.dump();
    auto stored = f.client().Post("/ipc/get_problems", "{}", "application/json");
    ASSERT_TRUE(stored);
    EXPECT_EQ(nlohmann::json::parse(stored->body)[0]["title"], "made second");
    // A number whose turn never comes (a call the page gave up on) still runs.
    EXPECT_EQ(save(9, "after a gap")["ok"], true);
}

TEST(test_frontend, events_reach_the_stream)
{
    Frontend f;
    ASSERT_GT(f.port, 0);
    std::string received;
    std::thread reader([&] {
        auto c = f.client();
        c.Get("/events", [&](const char* data, size_t size) {
            received.append(data, size);
            return received.find("veltrin://resize") == std::string::npos;
        });
    });
    // Toggles until the stream, registered at some point, has seen an event.
    auto c = f.client();
    for (int i = 0; i < 100 && received.find("veltrin://resize") == std::string::npos; ++i) {
        auto res = c.Post("/ipc/plugin:window%7Ctoggle_maximize", R"({"label":"main"})", "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (received.find("veltrin://resize") == std::string::npos)
        kill(f.child.pid, SIGKILL); // ends the stream, so the reader returns
    reader.join();
    EXPECT_NE(received.find("event: veltrin://resize\ndata: {\"width\":"), std::string::npos) << received;
}

TEST(test_frontend, options_are_checked)
{
    auto home = fresh_folder("veltrin-frontend-opts");
    Child bad = Child::start({VELTRIN_TEST_FRONTEND, "--port"}, home, home);
    EXPECT_EQ(bad.wait(), 2);
    Frontend f({"--judge-origin", "http://127.0.0.1:1", "--mirror", "http://127.0.0.1:2/a/", "--mirror",
        "http://127.0.0.1:3/b/", "--digest", std::string(64, 'a')});
    EXPECT_GT(f.port, 0) << read_text(f.child.err);
    EXPECT_EQ(read_text(f.child.out), f.first_line + "\n");
}

namespace {

std::uint64_t resident_kb(pid_t pid)
{
    const auto status = read_text("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + 6));
}

} // namespace

// Each 30 MB source passes through the HTTP layer, the JSON tree and the
// command; what they freed must go back to the system, not stay with the
// threads that used it.
TEST(test_frontend, resident_memory_comes_back_after_large_commands)
{
    auto temp = fresh_folder("veltrin-frontend-temp");
    Frontend f({}, {{"TMPDIR", temp.string()}});
    ASSERT_NE(f.port, 0) << read_text(f.child.err);
    auto c = f.client();
    // A loaded machine may take seconds to pass on 30 MB.
    c.set_write_timeout(120, 0);
    c.set_read_timeout(120, 0);
    const std::string body = nlohmann::json{{"sourceCode", std::string(30u << 20, 'x')}}.dump();
    const std::uint64_t before = resident_kb(f.child.pid);
    std::uint64_t after = 0;
    for (int i = 0; i < 6; ++i) {
        auto r = c.Post("/ipc/write_temp_code", body, "application/json");
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        ASSERT_EQ(r->status, 200) << r->body;
        after = resident_kb(f.child.pid);
    }
    std::filesystem::remove_all(temp);
    ASSERT_GT(before, 0u);
    // Each call grew it by some 90 MB when the freed memory stayed.
    EXPECT_LT(after, before + 64 * 1024) << "before " << before << " kB, after " << after << " kB";
}
