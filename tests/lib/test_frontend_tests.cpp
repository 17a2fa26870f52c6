#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <thread>

#include <grp.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "child.hpp"
#include "own_user.hpp"
#include "reachable_copy.hpp"
#include "config/compiled_assets.hpp"
#include "platform/app_protocol.hpp"

namespace {

struct Frontend {
    std::filesystem::path home = fresh_folder("veltrin-frontend-home");
    std::filesystem::path logs = fresh_folder("veltrin-frontend-logs");
    Child child;
    int port = 0;
    std::string first_line;

    explicit Frontend(std::vector<std::string> extra = {}, const std::vector<std::pair<std::string, std::string>>& env = {},
        int input = -1)
    {
        std::vector<std::string> argv = {VELTRIN_TEST_FRONTEND, "--port", "0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        start(argv, env, input);
    }
    // The front end on a terminal of its own, as `make run` in a terminal has
    // it: `script` gives it one as standard input, leading its session.
    struct OnTerminal {};
    Frontend(OnTerminal, int script_input)
    {
        start({"/usr/bin/script", "-qfec", fmt::format("exec {} --port 0", VELTRIN_TEST_FRONTEND), "/dev/null"}, {},
            script_input);
    }
    void start(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
        int input)
    {
        child = Child::start(argv, home, logs, env, input);
        for (int i = 0; i < 200 && first_line.empty(); ++i) {
            std::string text = read_text(child.out);
            if (auto nl = text.find('\n'); nl != std::string::npos)
                first_line = text.substr(0, nl > 0 && text[nl - 1] == '\r' ? nl - 1 : nl);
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
    // The bridge runs first, but the character set declaration stays within
    // the page's first 1024 bytes.
    std::string lower = page->body;
    for (auto& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto charset = lower.find("<meta charset");
    auto bridge = page->body.find("window.__VELTRIN__");
    EXPECT_LT(charset, 1024u);
    EXPECT_LT(charset, bridge);
    EXPECT_LT(bridge, lower.find("veltrin-saved-theme"));
    // Log lines go to standard output as well, after the one line that says where.
    std::string out;
    for (int i = 0; i < 100 && out.find("fallback to problems.html") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        out = read_text(f.child.out);
    }
    EXPECT_TRUE(out.starts_with(f.first_line + "\n")) << out;
    EXPECT_NE(out.find("[veltrin_platform::protocol][DEBUG] Asset `problems` not found; fallback to problems.html"),
        std::string::npos) << out;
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

std::string page_key(const httplib::Result& page)
{
    std::smatch m;
    if (!page || !std::regex_search(page->body, m, std::regex(R"RE(var KEY = "([0-9a-f]{32})")RE")))
        return {};
    return m[1];
}

std::uint64_t resident_kb(pid_t pid)
{
    const auto status = read_text("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + 6));
}

// Resident memory right after a reply, read again for a short while when it
// is not yet under `bound`: what the HTTP layer frees after it has sent the
// reply may take a moment.
std::uint64_t resident_after_reply(pid_t pid, std::uint64_t bound)
{
    std::uint64_t kb = resident_kb(pid);
    for (int i = 0; i < 25 && kb >= bound; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kb = resident_kb(pid);
    }
    return kb;
}

// The one child of `parent`, or -1.
pid_t only_child(pid_t parent)
{
    const auto text = read_text(fmt::format("/proc/{}/task/{}/children", parent, parent));
    return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

// One line of /proc/<pid>/stat, as far as the tests read it.
struct ProcStat {
    pid_t pid = 0;
    std::string name;
    char state = 0;
    pid_t parent = 0;
    pid_t session = 0;
};

std::vector<ProcStat> all_processes()
{
    std::vector<ProcStat> all;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const auto stat = read_text(e.path() / "stat");
        const auto open = stat.find('(');
        const auto paren = stat.rfind(')');
        if (open == std::string::npos || paren == std::string::npos)
            continue;
        ProcStat p{.pid = std::stoi(name), .name = stat.substr(open + 1, paren - open - 1)};
        int group = 0;
        if (std::sscanf(stat.c_str() + paren + 1, " %c %d %d %d", &p.state, &p.parent, &group, &p.session) == 4)
            all.push_back(std::move(p));
    }
    return all;
}

// Whether `pid` is `ancestor` or below it, as `all` tells the parents.
bool descends_from(const std::vector<ProcStat>& all, pid_t pid, pid_t ancestor)
{
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
        if (pid == ancestor)
            return true;
        const auto it = std::find_if(all.begin(), all.end(), [&](const ProcStat& p) { return p.pid == pid; });
        if (it == all.end())
            return false;
        pid = it->parent;
    }
    return false;
}

// Processes of the session `session` in state T (stopped).
std::vector<pid_t> stopped_in_session(pid_t session)
{
    std::vector<pid_t> stopped;
    for (const auto& p : all_processes())
        if (p.session == session && p.state == 'T')
            stopped.push_back(p.pid);
    return stopped;
}

} // namespace

// The files are stored compressed: a client that takes brotli gets the stored
// bytes as they are, any other the plain bytes.
TEST(test_frontend, assets_go_out_as_stored_to_clients_that_take_brotli)
{
    Frontend f;
    ASSERT_GT(f.port, 0);
    AssetTable table = compiled_asset_table();
    auto script = std::find_if(table.files.begin(), table.files.end(),
        [](auto& entry) { return entry.first.ends_with(".js"); });
    if (script == table.files.end())
        GTEST_SKIP() << "built without ui/dist";
    auto c = f.client();
    c.set_decompress(false);
    std::string stored(reinterpret_cast<const char*>(script->second.data()), script->second.size());
    struct Row {
        const char* accept;
        bool brotli;
    };
    for (auto [accept, brotli] : {Row{"gzip, deflate, br", true}, Row{"br;q=0.5", true}, Row{"gzip, deflate", false},
             Row{"br;q=0", false}, Row{"", false}}) {
        httplib::Headers headers;
        if (*accept)
            headers.emplace("Accept-Encoding", accept);
        auto res = c.Get(script->first, headers);
        ASSERT_TRUE(res) << accept;
        EXPECT_EQ(res->status, 200) << accept;
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/javascript") << accept;
        if (brotli) {
            EXPECT_EQ(res->get_header_value("Content-Encoding"), "br") << accept;
            EXPECT_TRUE(res->body == stored) << accept;
        } else {
            EXPECT_FALSE(res->has_header("Content-Encoding")) << accept;
            EXPECT_TRUE(res->body == lookup_asset(table, script->first)) << accept;
        }
    }
}

// The getters answer from the front end's record of the window, in the shapes
// the window gives.
TEST(test_frontend, window_getters_answer_from_the_record)
{
    Frontend f;
    ASSERT_GT(f.port, 0);
    auto c = f.client();
    auto ask = [&](const std::string& command, const std::string& body = "{\"label\":\"main\"}") {
        auto res = c.Post("/ipc/plugin:window%7C" + command, body, "application/json");
        return res ? std::make_pair(res->status, res->body) : std::make_pair(0, std::string());
    };
    const std::pair<const char*, const char*> rows[] = {
        {"inner_size", R"({"width":1024,"height":768})"},
        {"outer_size", R"({"width":1024,"height":768})"},
        {"inner_position", R"({"x":0,"y":0})"},
        {"scale_factor", "1"},
        {"theme", "\"light\""},
        {"is_focused", "true"},
        {"is_maximized", "false"},
        {"is_decorated", "false"},
        {"is_visible", "true"},
        {"title", "\"Veltrin IDE\""},
        {"get_all_windows", "[\"main\"]"},
        {"current_monitor", R"({"name":"","size":{"width":1280,"height":1024},"position":{"x":0,"y":0},"scaleFactor":1})"},
        {"scene_identifier", "null"},
    };
    for (auto [command, answer] : rows)
        EXPECT_EQ(ask(command), std::make_pair(200, std::string(answer))) << command;
    // Every getter the grant admits answers.
    for (const char* command : {"is_fullscreen", "is_minimized", "is_resizable", "is_maximizable", "is_minimizable",
             "is_closable", "is_enabled", "is_always_on_top", "outer_position", "primary_monitor",
             "monitor_from_point", "available_monitors", "cursor_position", "activity_name"})
        EXPECT_EQ(ask(command).first, 200) << command;
    ASSERT_EQ(ask("maximize").first, 200);
    EXPECT_EQ(ask("inner_size"), std::make_pair(200, std::string(R"({"width":1280,"height":1024})")));
    EXPECT_EQ(ask("is_maximized"), std::make_pair(200, std::string("true")));
    EXPECT_EQ(ask("inner_size", "{\"label\":\"other\"}"), std::make_pair(400, std::string("\"window not found: other\"")));
}

TEST(test_frontend, bodies_of_any_content_type_and_deep_messages)
{
    Frontend f;
    ASSERT_GT(f.port, 0);
    auto c = f.client();
    std::string padded = R"({"label":"main","pad":")" + std::string(20000, 'p') + "\"}";
    for (const char* type : {"application/x-www-form-urlencoded", "text/plain", "application/json"}) {
        auto res = c.Post("/ipc/plugin:window%7Cinner_size", padded, type);
        ASSERT_TRUE(res) << type;
        EXPECT_EQ(res->status, 200) << type;
        EXPECT_EQ(res->body, R"({"width":1024,"height":768})") << type;
    }
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto ipc = c.Post("/ipc/get_settings", "{\"a\":" + deep + "}", "application/json");
    ASSERT_TRUE(ipc);
    EXPECT_EQ(ipc->status, 400);
    EXPECT_EQ(ipc->body,
        nlohmann::json("invalid args for command `get_settings`: recursion limit exceeded: nesting deeper than 128 levels").dump());
    std::string key = page_key(c.Get("/"));
    ASSERT_FALSE(key.empty());
    std::string body = R"({"cmd":"get_settings","key":")" + key + R"(","session":"deep","args":{"a":)" + deep + "}}";
    auto invoke = c.Post("/__veltrin/invoke", {{"Origin", f.origin()}}, body, "application/x-www-form-urlencoded");
    ASSERT_TRUE(invoke);
    auto reply = nlohmann::json::parse(invoke->body);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], "malformed invoke request: recursion limit exceeded: nesting deeper than 128 levels");
    auto after = c.Post("/ipc/get_settings", "{}", "application/json");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

// A page whose event stream closes has gone away: its shells end with it,
// while another page's shell runs on.
TEST(test_frontend, shells_of_a_closed_page_end)
{
    Frontend f;
    ASSERT_GT(f.port, 0);
    std::string key = page_key(f.client().Get("/"));
    ASSERT_FALSE(key.empty());
    std::atomic<bool> closing{false};
    auto listen = [&](const std::string& session, std::atomic<bool>& open) {
        return std::thread([&, session] {
            auto c = f.client();
            c.Get("/__veltrin/events?session=" + session + "&key=" + key, [&](const char*, size_t) {
                open = true;
                return !closing.load();
            });
        });
    };
    auto spawn = [&](const std::string& session) -> std::int64_t {
        nlohmann::json body = {{"cmd", "plugin:shell|spawn"}, {"key", key}, {"session", session},
            {"args", {{"program", "cmd"}, {"args", {"/Q", "/K", "prompt  "}}, {"options", nlohmann::json::object()}, {"onEvent", 1}}}};
        auto res = f.client().Post("/__veltrin/invoke", {{"Origin", f.origin()}}, body.dump(), "application/json");
        auto reply = res ? nlohmann::json::parse(res->body) : nlohmann::json();
        return reply["ok"] == true ? reply["value"].get<std::int64_t>() : -1;
    };
    std::atomic<bool> gone_open{false};
    std::thread gone_stream = listen("gone", gone_open);
    struct Joined {
        std::thread& t;
        std::atomic<bool>& closing;
        ~Joined()
        {
            closing = true;
            if (t.joinable())
                t.join();
        }
    } joined{gone_stream, closing};
    std::int64_t gone = spawn("gone");
    std::int64_t kept = spawn("kept");
    ASSERT_GT(gone, 0);
    ASSERT_GT(kept, 0);
    for (int i = 0; i < 1000 && !gone_open; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(gone_open); // the keep-alive arrives within a second
    EXPECT_EQ(kill(static_cast<pid_t>(gone), 0), 0);
    closing = true;
    gone_stream.join();
    bool ended = false;
    for (int i = 0; i < 600 && !ended; ++i) {
        ended = kill(static_cast<pid_t>(gone), 0) != 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(kill(static_cast<pid_t>(kept), 0), 0);
}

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
        after = resident_after_reply(f.child.pid, before + 64 * 1024);
    }
    std::filesystem::remove_all(temp);
    ASSERT_GT(before, 0u);
    // Each call grew it by some 90 MB when the freed memory stayed.
    EXPECT_LT(after, before + 64 * 1024) << "before " << before << " kB, after " << after << " kB";
}

// Large calls that overlap give their memory back too, once the last has
// answered, with no later call needed to do it.
TEST(test_frontend, resident_memory_comes_back_after_large_commands_at_once)
{
    auto temp = fresh_folder("veltrin-frontend-temp-at-once");
    Frontend f({}, {{"TMPDIR", temp.string()}});
    ASSERT_NE(f.port, 0) << read_text(f.child.err);
    const std::string body = nlohmann::json{{"sourceCode", std::string(12u << 20, 'y')}}.dump();
    const std::uint64_t before = resident_kb(f.child.pid);
    std::vector<std::thread> calls;
    std::atomic<int> answered{0};
    std::mutex mutex;
    std::string failures;
    for (int i = 0; i < 20; ++i)
        calls.emplace_back([&] {
            auto c = f.client();
            c.set_write_timeout(120, 0);
            c.set_read_timeout(120, 0);
            auto r = c.Post("/ipc/write_temp_code", body, "application/json");
            answered += r && r->status == 200;
            if (!r || r->status != 200) {
                std::lock_guard lock(mutex);
                failures += (r ? r->body : httplib::to_string(r.error())) + "\n";
            }
        });
    for (auto& t : calls)
        t.join();
    const std::uint64_t after = resident_after_reply(f.child.pid, before + 64 * 1024);
    std::filesystem::remove_all(temp);
    ASSERT_EQ(answered, 20) << failures;
    ASSERT_GT(before, 0u);
    EXPECT_LT(after, before + 64 * 1024) << "before " << before << " kB, after " << after << " kB";
}

// Nothing the back end starts reads the front end's own input: compilers told
// to include it, while it is an open pipe that nobody writes to, still answer.
TEST(test_frontend, compilers_never_read_the_programs_input)
{
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    auto temp = fresh_folder("veltrin-frontend-stdin");
    Frontend f({}, {{"TMPDIR", temp.string()}}, input[0]);
    close(input[0]);
    ASSERT_GT(f.port, 0) << read_text(f.child.err);
    auto c = f.client();
    const std::string source = "#include \"/dev/stdin\"\nint main() {}\n";
    const struct {
        const char* command;
        nlohmann::json args;
        const char* reply_start;
    } rows[] = {
        {"run_code", {{"sourceCode", source}, {"testcases", nlohmann::json::array()}},
            R"({"success":true,"isCompilationError":false,)"},
        {"check_syntax", {{"sourceCode", source}, {"compilerPath", "g++"}, {"flags", nlohmann::json::array()}}, "[]"},
    };
    for (const auto& row : rows) {
        auto r = c.Post(fmt::format("/ipc/{}", row.command), row.args.dump(), "application/json");
        ASSERT_TRUE(r) << row.command << ": " << httplib::to_string(r.error());
        EXPECT_EQ(r->status, 200) << row.command << ": " << r->body;
        EXPECT_TRUE(r->body.starts_with(row.reply_start)) << row.command << ": " << r->body;
    }
    close(input[1]);
    std::filesystem::remove_all(temp);
}

// As a child subreaper the front end adopts what a shell plugin's command
// leaves running (as a browser an opened address started would be). Once that
// ends, it is reaped: no zombie stays behind for the life of the program.
TEST(test_frontend, orphans_it_adopts_are_reaped_when_they_end)
{
    Frontend f;
    ASSERT_GT(f.port, 0) << read_text(f.child.err);
    auto c = f.client();
    for (int i = 0; i < 20; ++i) {
        auto r = c.Post("/ipc/plugin:shell%7Cexecute",
            R"({"program":"powershell","args":["-Command","setsid sh -c 'sleep 8 >/dev/null 2>&1 &'; true"]})",
            "application/json");
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        ASSERT_EQ(r->status, 200) << r->body;
    }
    struct Adopted {
        int running = 0;
        int ended = 0; // zombies nobody has reaped
    };
    auto adopted = [&] {
        Adopted a;
        for (const auto& p : all_processes())
            if (p.name == "sleep" && p.parent == f.child.pid)
                ++(p.state == 'Z' ? a.ended : a.running);
        return a;
    };
    // Each sleep left its command's group and session before the command ended.
    Adopted now = adopted();
    EXPECT_EQ(now.running + now.ended, 20) << "the sleeps did not come to the front end";
    for (int i = 0; i < 300 && (now.running > 0 || now.ended > 0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        now = adopted();
    }
    EXPECT_EQ(now.running, 0);
    EXPECT_EQ(now.ended, 0) << "ended orphans were left unreaped";
}

// SIGINT, SIGTERM or SIGHUP to the front end while a one-off terminal command
// or a shell plugin's child runs: it ends them before it goes, as it ends runs.
// A one-off command ends with the front end also when that is killed outright.
TEST(test_frontend, a_signal_ends_the_commands_it_runs)
{
    const struct {
        const char* path;
        const char* body;
        std::vector<int> signals;
    } commands[] = {
        {"/ipc/run_terminal_command", R"({"command":"sleep 777; echo done"})", {SIGINT, SIGTERM, SIGHUP, SIGKILL}},
        {"/ipc/plugin:shell%7Cexecute", R"({"program":"powershell","args":["-Command","sleep 777; echo done"]})",
            {SIGINT, SIGTERM, SIGHUP}},
    };
    // Still running: neither gone nor a zombie waiting for its new parent.
    auto runs = [](pid_t pid) {
        for (const auto& p : all_processes())
            if (p.pid == pid)
                return p.state != 'Z';
        return false;
    };
    for (const auto& command : commands) {
        for (int sig : command.signals) {
            SCOPED_TRACE(fmt::format("{} {}", sigabbrev_np(sig), command.path));
            Frontend f;
            ASSERT_GT(f.port, 0) << read_text(f.child.err);
            std::thread call([&] { (void)f.client().Post(command.path, command.body, "application/json"); });
            // Wherever the front end started it from.
            pid_t shell = -1, sleep = -1;
            for (int i = 0; i < 400 && sleep < 0; ++i) {
                const auto all = all_processes();
                for (const auto& p : all)
                    if (p.name == "sh" && p.pid != f.child.pid && descends_from(all, p.pid, f.child.pid))
                        shell = p.pid;
                for (const auto& p : all)
                    if (p.name == "sleep" && shell > 0 && p.parent == shell)
                        sleep = p.pid;
                if (sleep < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            if (sleep < 0) {
                ::kill(f.child.pid, SIGKILL);
                call.join();
                FAIL() << "the command did not start";
            }
            ASSERT_EQ(::kill(f.child.pid, sig), 0);
            EXPECT_EQ(f.child.wait(), 128 + sig);
            call.join();
            for (int i = 0; i < 200 && (runs(shell) || runs(sleep)); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            EXPECT_FALSE(runs(shell)) << "sh " << shell << " was left running";
            EXPECT_FALSE(runs(sleep)) << "sleep " << sleep << " was left running";
            // A failed check must not leave them to the rest of the suite.
            for (pid_t pid : {sleep, shell})
                if (runs(pid))
                    ::kill(pid, SIGKILL);
        }
    }
}

// A signal to the front end while a compile writes its intermediate files,
// or in the middle of a stress test's rounds, ends them, and nothing of them
// is left in the temporary directory (a stress test's folder goes as a
// compile's does): only the judge's own work files stay there.
TEST(test_frontend, a_signal_during_a_compile_or_a_stress_test_leaves_none_of_its_files)
{
    const std::string echo = "#include <iostream>\nint main() { int x; std::cin >> x; std::cout << x << '\\n'; }\n";
    const struct {
        const char* command;
        nlohmann::json args;
        const char* under_way; // the end of a path that shows the moment has come
    } rows[] = {
        // The assembler writes an object file of the array's size.
        {"run_code",
            {{"sourceCode", "char a[200000000] = {1};\nint main() { return a[0] - 1; }\n"},
                {"testcases", nlohmann::json::array()}},
            ".o"},
        // Its rounds have begun once the generator is built.
        {"run_stress_test",
            {{"solCode", echo}, {"bruteCode", echo}, {"genCode", "#include <cstdio>\nint main() { std::puts(\"7\"); }\n"},
                {"maxRounds", 4294967295u}, {"timeLimitMs", 2000}, {"compilerPath", "g++"},
                {"flags", nlohmann::json::array()}},
            "/generator.exe"},
    };
    // All but this user's temporary directory itself and the judge's work files.
    auto others = [](const std::filesystem::path& temp) {
        std::vector<std::string> paths;
        const auto own = temp / ("veltrin-" + std::to_string(::geteuid()));
        // A compile's folder may go while it is read.
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
            const auto path = it->path().string();
            if (it->path() != own && path.find("/mird_ide_runner") == std::string::npos)
                paths.push_back(path);
        }
        return paths;
    };
    for (const auto& row : rows) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(fmt::format("{} {}", sigabbrev_np(sig), row.command));
            const auto temp = fresh_folder("veltrin-frontend-compile-temp");
            Frontend f({}, {{"TMPDIR", temp.string()}});
            ASSERT_GT(f.port, 0) << read_text(f.child.err);
            std::thread call(
                [&] { (void)f.client().Post(fmt::format("/ipc/{}", row.command), row.args.dump(), "application/json"); });
            auto under_way = [&] {
                const auto paths = others(temp);
                return std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return p.ends_with(row.under_way); });
            };
            bool ready = false;
            for (int i = 0; i < 6000 && !ready; ++i) {
                ready = under_way();
                if (!ready)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!ready) {
                ::kill(f.child.pid, SIGKILL);
                call.join();
                FAIL() << "no " << row.under_way << " was written";
            }
            ASSERT_EQ(::kill(f.child.pid, sig), 0);
            EXPECT_EQ(f.child.wait(), 128 + sig);
            call.join();
            const auto left = others(temp);
            EXPECT_TRUE(left.empty()) << fmt::format("{}", fmt::join(left, ", "));
            std::filesystem::remove_all(temp);
        }
    }
}

// With the front end on a terminal, as `make run` has it, a command that
// reads its input answers, and nothing it started is left stopped: a
// background command reading the terminal would be, for good.
TEST(test_frontend, a_terminal_command_that_reads_its_input_answers_on_a_terminal)
{
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    Frontend f(Frontend::OnTerminal{}, input[0]);
    close(input[0]);
    ASSERT_GT(f.port, 0) << f.first_line << read_text(f.child.err);
    const pid_t frontend = only_child(f.child.pid);
    ASSERT_GT(frontend, 0);
    auto c = f.client();
    c.set_read_timeout(30, 0);
    auto r = c.Post("/ipc/run_terminal_command", R"({"command":"head -c1; echo read-$?"})", "application/json");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_TRUE(r->body.starts_with(R"({"exitCode":0,"stdout":"read-0\n",)")) << r->body;
    EXPECT_EQ(stopped_in_session(frontend), std::vector<pid_t>{});
    kill(frontend, SIGKILL);
    close(input[1]);
}

// The front end as a user of its own, started from copies it can reach (the
// clone may sit where only its owner can enter), leading a group of its own,
// with the system's temporary directory or one in its home.
namespace {

enum class TempDirOf { System, Home };

struct FrontendAsAUser {
    uid_t user = unused_uid();
    std::filesystem::path home;
    std::filesystem::path logs;
    pid_t pid = -1;
    int port = 0;

    FrontendAsAUser(const ReachableCopy& programs, const std::string& name, rlim_t process_limit, TempDirOf temp)
        : home(fresh_folder(name + "-home")), logs(fresh_folder(name + "-logs"))
    {
        if (temp == TempDirOf::Home)
            std::filesystem::create_directories(home / "tmp");
        for (const auto& dir : {home, home / "tmp"})
            if (std::filesystem::exists(dir) && ::chown(dir.c_str(), user, user) != 0)
                return;
        const auto program = programs / std::filesystem::path(VELTRIN_TEST_FRONTEND).filename();
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            const rlimit limit{.rlim_cur = process_limit, .rlim_max = process_limit};
            if (!std::freopen((logs / "stdout.txt").c_str(), "w", stdout) || ::setgroups(0, nullptr) != 0 ||
                ::setgid(user) != 0 || ::setuid(user) != 0 || ::setrlimit(RLIMIT_NPROC, &limit) != 0)
                ::_exit(126);
            for (const auto& [key, value] : {std::pair{"HOME", home}, {"XDG_DATA_HOME", home / ".local/share"},
                     {"XDG_CACHE_HOME", home / ".cache"}, {"XDG_CONFIG_HOME", home / ".config"}})
                ::setenv(key, value.c_str(), 1);
            if (temp == TempDirOf::Home)
                ::setenv("TMPDIR", (home / "tmp").c_str(), 1);
            else
                ::unsetenv("TMPDIR");
            ::execl(program.c_str(), program.c_str(), "--port", "0", nullptr);
            ::_exit(127);
        }
        for (int i = 0; i < 400 && port == 0 && pid > 0; ++i) {
            std::smatch m;
            const std::string text = read_text(logs / "stdout.txt");
            if (std::regex_search(text, m, std::regex(R"(listening on http://127\.0\.0\.1:(\d+)\n)")))
                port = std::stoi(m[1]);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    std::string output() const { return read_text(logs / "stdout.txt"); }

    // Its wait status once it ends, within a minute; none when it did not (it is killed then).
    std::optional<int> wait_end()
    {
        int status = 0;
        pid_t waited = 0;
        for (int i = 0; i < 1200 && waited == 0 && pid > 0; ++i) {
            waited = ::waitpid(pid, &status, WNOHANG);
            if (waited == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (waited != pid)
            return std::nullopt;
        pid = -1;
        return status;
    }
    // A failed assertion must not leave it running with the test's streams.
    ~FrontendAsAUser()
    {
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

} // namespace

// Ctrl+C in the terminal that started the front end (SIGINT to its group), or
// closing that terminal (SIGHUP), in the middle of a run with a fork loop and
// a child in a session of its own: the front end ends the run, and with it
// every process the program started, before it goes. All of it runs as a user
// of its own under a process limit, so what is left can be counted.
TEST(test_frontend_as_a_user, a_signal_to_its_group_ends_every_run)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the front end as a user of its own";
    // Orphans of the dead front end come here, to be reaped and counted.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const std::string source = R"(#include <unistd.h>
int main() {
    if (fork() == 0) { setsid(); for (;;) pause(); }
    for (;;) fork();
})";
    const ReachableCopy programs({VELTRIN_TEST_FRONTEND, VELTRIN_LAUNCHER_PATH});
    for (int sig : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        FrontendAsAUser f(programs, "veltrin-signal", 3000, TempDirOf::Home);
        const uid_t user = f.user;
        const pid_t frontend = f.pid;
        const int port = f.port;
        ASSERT_GT(frontend, 0);
        ASSERT_GT(port, 0) << f.output();
        std::thread call([port, &source] {
            httplib::Client c("127.0.0.1", port);
            c.set_read_timeout(120, 0);
            const nlohmann::json args = {{"sourceCode", source},
                {"testcases", {{{"id", 1}, {"input", ""}, {"expectedOutput", ""}}}}, {"timeLimitMs", 60000}};
            (void)c.Post("/ipc/run_code", args.dump(), "application/json");
        });
        // Mid-run: the compile is done and the loop has filled the limit.
        for (int i = 0; i < 1200 && processes_of(user) < 1000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_GE(processes_of(user), 1000);
        ASSERT_EQ(::kill(-frontend, sig), 0);
        const auto status = f.wait_end();
        call.join();
        EXPECT_TRUE(status) << "the front end did not end within a minute";
        EXPECT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == sig) << status.value_or(-1);
        // What came here as an orphan is reaped; nothing of the user may run on.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        EXPECT_EQ(processes_of(user), 0);
    }
}

// Two users of one machine, one after the other, as in a school lab: each
// runs in a temporary folder of its own, so the second is not refused the
// work folders the first one made.
TEST(test_frontend_as_a_user, two_users_of_one_machine_both_run_and_check)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the front end as users of their own";
    const ReachableCopy programs({VELTRIN_TEST_FRONTEND, VELTRIN_LAUNCHER_PATH});
    const nlohmann::json run = {{"sourceCode", "#include <cstdio>\nint main() { int a, b; std::scanf(\"%d %d\", &a, &b); "
                                               "std::printf(\"%d\\n\", a + b); }\n"},
        {"testcases", {{{"id", 1}, {"input", "1 2"}, {"expectedOutput", "3"}}}}, {"timeLimitMs", 20000}};
    const nlohmann::json check = {{"sourceCode", "int main() { return 0 }\n"}, {"compilerPath", "g++"},
        {"flags", nlohmann::json::array()}};
    std::vector<std::filesystem::path> own_temps;
    for (const char* name : {"veltrin-first-user", "veltrin-second-user"}) {
        SCOPED_TRACE(name);
        FrontendAsAUser f(programs, name, 1000, TempDirOf::System);
        ASSERT_GT(f.pid, 0);
        own_temps.push_back(std::filesystem::path("/tmp") / fmt::format("veltrin-{}", f.user));
        if (f.port > 0) {
            httplib::Client c("127.0.0.1", f.port);
            c.set_read_timeout(120, 0);
            auto ran = c.Post("/ipc/run_code", run.dump(), "application/json");
            ASSERT_TRUE(ran);
            ASSERT_EQ(ran->status, 200) << ran->body;
            EXPECT_EQ(nlohmann::json::parse(ran->body).value("overallVerdict", ""), "AC") << ran->body;
            auto checked = c.Post("/ipc/check_syntax", check.dump(), "application/json");
            ASSERT_TRUE(checked);
            ASSERT_EQ(checked->status, 200) << checked->body;
            const auto diagnostics = nlohmann::json::parse(checked->body);
            ASSERT_TRUE(diagnostics.is_array() && diagnostics.size() == 1) << checked->body;
            EXPECT_EQ(diagnostics[0].value("severity", ""), "error");
            // Its temporary folder is its own, and private.
            struct stat st {};
            ASSERT_EQ(::lstat(own_temps.back().c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_uid, f.user);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        }
        ASSERT_GT(f.port, 0) << f.output();
    }
    for (const auto& dir : own_temps) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
}
