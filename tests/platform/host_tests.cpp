#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/host.hpp"

namespace {

struct Harness {
    AppContext context = *build_context(AssetTable{});
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("veltrin-host-" + std::to_string(getpid()));
    std::unique_ptr<Logger> log = *Logger::open({.folder = dir, .file_name = "h.log", .max_file_size = 40000,
        .to_stdout = LogToStdout::No});
    std::vector<std::string> handled;
    Host host{context, *log,
        [this](PageCall call) {
            if (call.name != "known")
                return false;
            handled.push_back(call.args.dump());
            call.respond(std::string("\"ok\""));
            return true;
        },
        [](std::string_view command, const nlohmann::json&, Page&) -> Result<std::string> {
            return "\"" + std::string(command) + "\"";
        }};
    std::shared_ptr<Page> page = std::make_shared<Page>();

    // What the page's callbacks received, in order.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::uint64_t, nlohmann::json>> delivered;

    Harness()
    {
        page->run_callback = [this](std::uint64_t id, std::string json) {
            std::lock_guard lock(mutex);
            delivered.emplace_back(id, nlohmann::json::parse(json));
            changed.notify_all();
        };
    }
    ~Harness() { std::filesystem::remove_all(dir); }

    Result<std::string> call(const std::string& name, nlohmann::json args, RequestOrigin origin = {})
    {
        std::promise<Result<std::string>> promise;
        auto future = promise.get_future();
        host.handle(name, std::move(args), origin, page, [&promise](Result<std::string> r) { promise.set_value(std::move(r)); });
        return future.get();
    }

    // Waits until `done` holds for what was delivered so far.
    template <class Pred>
    bool wait_for(Pred done)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return done(delivered); });
    }
};

std::string stdout_text(const std::vector<std::pair<std::uint64_t, nlohmann::json>>& items, std::uint64_t channel)
{
    std::string out;
    for (auto& [id, m] : items)
        if (id == channel && m["event"] == "Stdout")
            out += m["payload"].get<std::string>();
    return out;
}

} // namespace

TEST(host, routes_commands_and_refuses_what_the_grant_does_not_admit)
{
    Harness h;
    EXPECT_EQ(h.call("known", {{"a", 1}}), Result<std::string>("\"ok\""));
    EXPECT_EQ(h.handled, std::vector<std::string>{"{\"a\":1}"});
    EXPECT_EQ(h.call("unknown", nlohmann::json::object()).error(), "Command unknown not found");
    RequestOrigin remote{.window = "main", .webview = "main", .content = ContentKind::Remote, .url = "https://x/"};
    EXPECT_EQ(h.call("known", nlohmann::json::object(), remote).error(), "Command known not allowed by ACL");
    EXPECT_EQ(h.handled.size(), 1u);
    EXPECT_EQ(h.call("plugin:fs|read_file", {{"path", "/etc/passwd"}}).error(),
        "Command plugin:fs|read_file not allowed by ACL");
    EXPECT_EQ(h.call("plugin:shell|open", {{"path", "https://example.com"}}).error(),
        "Command plugin:shell|open not allowed by ACL");
    EXPECT_EQ(h.call("plugin:window|close", {{"label", "main"}}), Result<std::string>("\"close\""));
    RequestOrigin other{.window = "second", .webview = "second", .content = ContentKind::Local, .url = ""};
    EXPECT_EQ(h.call("plugin:window|close", nlohmann::json::object(), other).error(),
        "Command plugin:window|close not allowed by ACL");
    EXPECT_FALSE(h.call("known", nlohmann::json::array({1, 2})));
}

TEST(host, listen_unlisten_and_emit)
{
    Harness h;
    auto any = h.call("plugin:event|listen", {{"event", "veltrin://toolchain-progress"}, {"target", {{"kind", "Any"}}}, {"handler", 7}});
    ASSERT_TRUE(any) << any.error();
    auto main = h.call("plugin:event|listen", {{"event", "veltrin://resize"}, {"target", {{"kind", "Window"}, {"label", "main"}}}, {"handler", 8}});
    ASSERT_TRUE(main);
    auto other = h.call("plugin:event|listen", {{"event", "veltrin://resize"}, {"target", {{"kind", "Window"}, {"label", "other"}}}, {"handler", 9}});
    ASSERT_TRUE(other);
    emit_to_page(*h.page, "veltrin://resize", "{\"width\":1,\"height\":2}");
    emit_to_page(*h.page, "veltrin://toolchain-progress", "{\"percent\":5}");
    ASSERT_EQ(h.delivered.size(), 2u);
    EXPECT_EQ(h.delivered[0].first, 8u);
    EXPECT_EQ(h.delivered[0].second["payload"]["height"], 2);
    EXPECT_EQ(h.delivered[0].second["id"].get<std::uint64_t>(), std::stoull(*main));
    EXPECT_EQ(h.delivered[1].first, 7u);
    EXPECT_EQ(h.delivered[1].second["event"], "veltrin://toolchain-progress");

    ASSERT_TRUE(h.call("plugin:event|unlisten", {{"event", "veltrin://toolchain-progress"}, {"eventId", std::stoull(*any)}}));
    emit_to_page(*h.page, "veltrin://toolchain-progress", "{\"percent\":6}");
    EXPECT_EQ(h.delivered.size(), 2u);
    EXPECT_EQ(h.call("plugin:event|emit", {{"event", "x"}}).error(), "Command plugin:event|emit not allowed by ACL");
    EXPECT_FALSE(h.call("plugin:event|listen", {{"target", {{"kind", "Any"}}}, {"handler", 1}}));
    // Odd targets are answered, never thrown on.
    EXPECT_TRUE(h.call("plugin:event|listen", {{"event", "e"}, {"target", {{"kind", 5}}}, {"handler", 2}}));
    EXPECT_TRUE(h.call("plugin:event|listen", {{"event", "e"}, {"target", "main"}, {"handler", 3}}));
    EXPECT_FALSE(h.call("plugin:event|listen", {{"event", "e"}, {"handler", "x"}}));
}

TEST(host, shell_spawn_runs_an_interactive_shell_in_a_terminal)
{
    Harness h;
    auto pid = h.call("plugin:shell|spawn",
        {{"program", "cmd"}, {"args", {"/Q", "/K", "prompt  "}}, {"options", nlohmann::json::object()}, {"onEvent", "__CHANNEL__:41"}});
    ASSERT_TRUE(pid) << pid.error();
    std::int64_t id = std::stoll(*pid);
    ASSERT_TRUE(h.call("plugin:shell|stdin_write", {{"pid", id}, {"buffer", "echo terminal-$((40+2)); tty\n"}}));
    EXPECT_TRUE(h.wait_for([](auto& items) {
        auto text = stdout_text(items, 41);
        return text.find("terminal-42") != std::string::npos && text.find("/dev/pts/") != std::string::npos;
    })) << stdout_text(h.delivered, 41);
    ASSERT_TRUE(h.call("plugin:shell|kill", {{"cmd", "killChild"}, {"pid", id}}));
    EXPECT_TRUE(h.wait_for([](auto& items) {
        for (auto& [cb, m] : items)
            if (cb == 41 && m["event"] == "Terminated")
                return true;
        return false;
    }));
    EXPECT_FALSE(h.call("plugin:shell|stdin_write", {{"pid", id}, {"buffer", "x"}}));
}

TEST(host, shell_scope_refusals_and_execute)
{
    Harness h;
    EXPECT_EQ(h.call("plugin:shell|spawn", {{"program", "g++"}, {"args", {"--version"}}, {"onEvent", 1}}).error(),
        "program not allowed on the configured shell scope: g++");
    EXPECT_EQ(h.call("plugin:shell|spawn", {{"program", "CMD"}, {"args", nlohmann::json::array()}, {"onEvent", 1}}).error(),
        "program not allowed on the configured shell scope: CMD");
    auto run = h.call("plugin:shell|execute", {{"program", "g++"}, {"args", {"--version"}}});
    ASSERT_TRUE(run) << run.error();
    auto reply = nlohmann::json::parse(*run);
    EXPECT_EQ(reply["code"], 0);
    EXPECT_NE(reply["stdout"].get<std::string>().find("g++"), std::string::npos);
    auto sh = h.call("plugin:shell|execute", {{"program", "powershell"}, {"args", {"-NoProfile", "-Command", "echo out; echo err >&2; exit 3"}}});
    ASSERT_TRUE(sh) << sh.error();
    reply = nlohmann::json::parse(*sh);
    EXPECT_EQ(reply["code"], 3);
    EXPECT_EQ(reply["stdout"], "out\n");
    EXPECT_EQ(reply["stderr"], "err\n");
    EXPECT_TRUE(h.delivered.empty());
}
