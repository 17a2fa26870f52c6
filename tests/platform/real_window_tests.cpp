// The real program under Xvfb and openbox, driven through WebKitWebDriver.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "../lib/child.hpp"

namespace {

int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

std::string shell(const std::string& command)
{
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

struct WebDriver {
    httplib::Client client;
    std::string session;
    explicit WebDriver(int port) : client("127.0.0.1", port) { client.set_read_timeout(60, 0); }

    nlohmann::json post(const std::string& path, const nlohmann::json& body)
    {
        auto res = client.Post(path, body.dump(), "application/json");
        return res ? nlohmann::json::parse(res->body, nullptr, false) : nlohmann::json();
    }
    bool open_session()
    {
        for (int i = 0; i < 100; ++i) {
            auto v = post("/session", {{"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", nlohmann::json::object()}}}}}});
            if (v.contains("value") && v["value"].contains("sessionId")) {
                session = v["value"]["sessionId"];
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    nlohmann::json run_async(const std::string& script)
    {
        return post("/session/" + session + "/execute/async", {{"script", script}, {"args", nlohmann::json::array()}})["value"];
    }
};

} // namespace

TEST(real_window, opens_paints_answers_and_closes)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X display (scripts/with-session.sh)";
    auto home = fresh_folder("veltrin-window-home");
    auto logs = fresh_folder("veltrin-window-logs");
    int inspector = free_port();
    Child app = Child::start({VELTRIN_APP_AUTOMATION}, home, logs,
        {{"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:" + std::to_string(inspector)}});

    std::string id = shell("timeout 30 xdotool search --sync --onlyvisible --name '^Veltrin IDE$' | head -n 1");
    id.erase(id.find_last_not_of(" \n") + 1);
    ASSERT_FALSE(id.empty()) << read_text(app.err);

    std::string info = shell("xwininfo -id " + id);
    EXPECT_NE(info.find("Width: 1024\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 768\n"), std::string::npos) << info;
    std::string props = shell("xprop -id " + id + " _NET_FRAME_EXTENTS _NET_WM_STATE _NET_WM_ICON WM_NAME");
    EXPECT_NE(props.find("_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0"), std::string::npos) << props;
    EXPECT_EQ(props.find("_NET_WM_STATE_MAXIMIZED"), std::string::npos) << props;
    EXPECT_NE(props.find("Icon (32 x 32)"), std::string::npos);
    EXPECT_NE(props.find("WM_NAME(STRING) = \"Veltrin IDE\""), std::string::npos) << props;

    int driver_port = free_port();
    Child driver = Child::start({"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(driver_port),
                                    "--target=127.0.0.1:" + std::to_string(inspector)},
        home, fresh_folder("veltrin-window-driver"));
    WebDriver wd(driver_port);
    ASSERT_TRUE(wd.open_session());

    // The start page has loaded and mounted, and an invoke round trip answers.
    auto mounted = wd.run_async(R"JS(
        const done = arguments[arguments.length - 1];
        const wait = () => document.readyState === "complete" && document.getElementById("root")
            && document.getElementById("root").childElementCount > 0 ? done(location.href) : setTimeout(wait, 50);
        wait();)JS");
    EXPECT_EQ(mounted, "veltrin://localhost/index.html");
    auto settings = wd.run_async(R"JS(
        const done = arguments[arguments.length - 1];
        window.__VELTRIN__.invoke("get_settings").then((v) => done(v), (e) => done("rejected: " + e));)JS");
    ASSERT_TRUE(settings.is_object()) << settings.dump();
    EXPECT_EQ(settings["fontSize"], 14);
    auto refused = wd.run_async(R"JS(
        const done = arguments[arguments.length - 1];
        window.__VELTRIN__.invoke("plugin:fs|read_file", {path: "/etc/passwd"}).then(() => done("admitted"), (e) => done(e));)JS");
    EXPECT_EQ(refused, "Command plugin:fs|read_file not allowed by ACL");

    // Give the page a moment to paint after mounting, then look at the window's pixels.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::string shot = std::string(VELTRIN_SCREENSHOT_DIR) + "/real_window.png";
    shell("import -window " + id + " " + shot);
    std::string colours = shell("convert " + shot + " -format %k info:");
    EXPECT_GT(std::atoi(colours.c_str()), 16) << "the window looks blank: " << shot;

    wd.run_async(R"JS(
        const done = arguments[arguments.length - 1];
        window.__VELTRIN__.invoke("plugin:window|close", {label: "main"});
        setTimeout(() => done(1), 100);)JS");
    EXPECT_EQ(app.wait(), 0);
}
