// The real program under Xvfb and openbox, driven through WebKitWebDriver.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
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

// Waits until the window has painted something other than one flat colour.
int wait_for_paint(const std::string& id, const std::string& shot)
{
    int colours = 0;
    for (int i = 0; i < 40 && colours <= 16; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        shell("import -window " + id + " " + shot);
        colours = std::atoi(shell("convert " + shot + " -format %k info:").c_str());
    }
    return colours;
}

std::string window_id(const std::string& title)
{
    // xdotool gives up on an X error when some other window vanishes while it
    // walks the tree, so a search that found nothing is simply tried again.
    std::string id;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (id.empty() && std::chrono::steady_clock::now() < give_up) {
        id = shell("timeout 10 xdotool search --sync --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n 1");
        id.erase(id.find_last_not_of(" \n") + 1);
        if (id.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return id;
}

// WebKit's driver, attached to the program's inspector server.
Child start_driver(int port, int inspector, const std::filesystem::path& home, const std::string& folder)
{
    return Child::start({"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port),
                            "--target=127.0.0.1:" + std::to_string(inspector)},
        home, fresh_folder(folder));
}

// The program with WebKit's driver attached, patient enough for a loaded machine.
struct DrivenWindow {
    std::filesystem::path home;
    std::filesystem::path logs;
    int inspector = free_port();
    Child app;
    bool shown;
    int driver_port = free_port();
    Child driver;
    WebDriver wd{driver_port};
    bool driven;

    explicit DrivenWindow(const std::string& name)
        : home(fresh_folder("veltrin-" + name + "-home")), logs(fresh_folder("veltrin-" + name + "-logs")),
          app(Child::start({VELTRIN_APP_AUTOMATION}, home, logs,
              {{"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:" + std::to_string(inspector)}})),
          shown(!window_id("Veltrin IDE").empty()),
          driver(start_driver(driver_port, inspector, home, "veltrin-" + name + "-driver")), driven(wd.open_session())
    {
        if (!driven)
            return;
        wd.post("/session/" + wd.session + "/timeouts", {{"script", 120000}, {"pageLoad", 120000}});
        wd.client.set_read_timeout(150, 0);
    }
    // The page has loaded what the store holds.
    bool hydrated()
    {
        return wd.run_async(R"JS(
            const done = arguments[arguments.length - 1];
            const wait = () => document.querySelector('[data-hydrated="true"]') ? done(1) : setTimeout(wait, 50);
            wait();)JS") == 1;
    }
};

// Another instance's lock on every file of the data folder under `home`,
// held by this process until the descriptor is closed; -1 when it cannot be had.
int hold_store_lock(const std::filesystem::path& home)
{
    const auto lock_path = home / ".vizidiz" / "store.lock";
    int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct flock all {};
    all.l_type = F_WRLCK;
    all.l_whence = SEEK_SET;
    if (lock >= 0 && fcntl(lock, F_SETLKW, &all) != 0) {
        close(lock);
        return -1;
    }
    return lock;
}

// Whether the program's window has gone from the display within 15 s.
bool window_gone()
{
    for (int i = 0; i < 300; ++i) {
        if (shell("xdotool search --onlyvisible --name '^Veltrin IDE$' 2>/dev/null").empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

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

    std::string id = window_id("Veltrin IDE");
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
    Child driver = start_driver(driver_port, inspector, home, "veltrin-window-driver");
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

    // The window's own pixels, once the mounted page has painted.
    std::string shot = std::string(VELTRIN_SCREENSHOT_DIR) + "/real_window.png";
    EXPECT_GT(wait_for_paint(id, shot), 16) << "the window looks blank: " << shot;

    // Native controls follow the dark theme: WebKitGTK would otherwise draw a
    // drop-down's face white under the theme's pale text.
    auto select = wd.run_async(R"JS(
        const done = arguments[arguments.length - 1];
        const wait = () => {
            const select = document.querySelector('[data-testid="viewer-select"]');
            if (!select) return setTimeout(wait, 50);
            const style = getComputedStyle(select);
            const box = select.getBoundingClientRect();
            done({ scheme: getComputedStyle(document.documentElement).colorScheme, color: style.color,
                background: style.backgroundColor, x: Math.round(box.x), y: Math.round(box.y),
                width: Math.round(box.width), height: Math.round(box.height), ratio: devicePixelRatio });
        };
        wait();)JS");
    ASSERT_TRUE(select.is_object()) << select.dump();
    EXPECT_EQ(select["scheme"], "dark") << select.dump();
    EXPECT_NE(select["color"], select["background"]) << select.dump();
    // And the face as the window paints it (under the first-run wizard's dimming) is dark too.
    double ratio = select["ratio"].get<double>();
    auto inset = [&](const char* key, int by) { return static_cast<int>((select[key].get<int>() + by) * ratio); };
    std::string crop = std::to_string(inset("width", -8)) + "x" + std::to_string(inset("height", -6)) + "+"
        + std::to_string(inset("x", 4)) + "+" + std::to_string(inset("y", 3));
    std::string face_shot = std::string(VELTRIN_SCREENSHOT_DIR) + "/real_window_select.png";
    double face = 1;
    int colours = 0;
    // Until the window has drawn the drop-down's text, which makes the region more than a flat colour.
    for (int i = 0; i < 40 && colours <= 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        shell("import -window " + id + " " + face_shot);
        auto measured = shell("convert " + face_shot + " -crop " + crop + " -colorspace Gray -format '%k %[fx:mean]' info:");
        std::sscanf(measured.c_str(), "%d %lf", &colours, &face);
    }
    EXPECT_GT(colours, 4) << "no drop-down drawn at " << crop << " of " << face_shot;
    EXPECT_LT(face, 0.25) << "the drop-down's face is drawn light: " << crop << " of " << face_shot;

    // Maximize from the page: the resize event arrives and the window manager agrees.
    auto maximized = wd.run_async(R"JS(
        const done = arguments[arguments.length - 1];
        window.__VELTRIN__.listen("veltrin://resize", async (e) => {
            if (e.payload.width <= 1024) return; // the state change may be told before the new size
            done({ size: e.payload, maximized: await window.__VELTRIN__.invoke("plugin:window|is_maximized", {label: "main"}) });
        }, { kind: "Window", label: "main" }).then(() =>
            window.__VELTRIN__.invoke("plugin:window|toggle_maximize", {label: "main"}));)JS");
    EXPECT_EQ(maximized["maximized"], true) << maximized.dump();
    EXPECT_GT(maximized["size"]["width"].get<int>(), 1024) << maximized.dump();
    // The window manager may set its state property a moment after the resize.
    std::string wm_state;
    for (int i = 0; i < 50; ++i) {
        wm_state = shell("xprop -id " + id + " _NET_WM_STATE");
        if (wm_state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(wm_state.find("_NET_WM_STATE_MAXIMIZED_VERT"), std::string::npos) << wm_state;
    wd.run_async(R"JS(
        const done = arguments[arguments.length - 1];
        window.__VELTRIN__.invoke("plugin:window|toggle_maximize", {label: "main"}).then(() => setTimeout(() => done(1), 500));)JS");

    wd.run_async(R"JS(
        const done = arguments[arguments.length - 1];
        window.__VELTRIN__.invoke("plugin:window|close", {label: "main"});
        setTimeout(() => done(1), 100);)JS");
    EXPECT_EQ(app.wait(), 0);
}

// A real drag of a file from another window: the program hands it to the page,
// which fetches its bytes from the one-time address. Run without a WebDriver
// session, which would keep real input away from the view.
TEST(real_window, file_drop_reaches_the_page)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X display (scripts/with-session.sh)";
    auto home = fresh_folder("veltrin-drop-home");
    auto logs = fresh_folder("veltrin-drop-logs");
    Child app = Child::start({VELTRIN_APP_AUTOMATION}, home, logs);
    std::string id = window_id("Veltrin IDE");
    ASSERT_FALSE(id.empty()) << read_text(app.err);
    ASSERT_GT(wait_for_paint(id, (logs / "before-drop.png").string()), 16);

    auto dropped_file = logs / "dropped notes.txt";
    { std::ofstream(dropped_file) << "dropped bytes 42"; }
    Child source = Child::start({VELTRIN_DRAG_SOURCE, dropped_file.string()}, home, fresh_folder("veltrin-drop-source"));
    std::string source_id = window_id("veltrin drag source");
    ASSERT_FALSE(source_id.empty());
    shell("xdotool windowmove " + source_id + " 1100 100; xdotool windowmove " + id + " 0 0; sleep 1");
    shell("xdotool mousemove 1180 180 sleep 0.3 mousedown 1 sleep 0.2 mousemove 1150 190 sleep 0.3 "
          "mousemove 900 300 sleep 0.3 mousemove 600 400");
    // The view answers the drag's positions through its web process, which a
    // loaded machine can keep busy for seconds; a release before that answer
    // cancels the drag. So the pointer keeps moving over the view until the
    // source has heard that the drop would be taken.
    auto accepted = [&] { return read_text(source.out).find("accepted") != std::string::npos; };
    for (int i = 0; i < 240 && !accepted(); ++i)
        shell("xdotool mousemove " + std::to_string(600 + i % 2 * 10) + " 400 sleep 0.25");
    ASSERT_TRUE(accepted()) << "the view never took the drag";
    shell("xdotool mousemove 610 410 sleep 0.3 mouseup 1");

    auto log_file = home / ".local/share/dev.mird.ide/logs/Veltrin IDE.log";
    std::string log;
    for (int i = 0; i < 100 && log.find("page request /__veltrin/drop/") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        log = read_text(log_file);
    }
    EXPECT_NE(log.find("[DEBUG] file dropped: dropped notes.txt"), std::string::npos) << log.substr(0, 2000);
    EXPECT_NE(log.find("page request /__veltrin/drop/"), std::string::npos);
}

// A reload replaces the page: the shells it started end with it. A message
// nested too deep is refused with a text, and the window carries on.
TEST(real_window, reload_ends_the_page_shells_and_deep_messages_are_refused)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X display (scripts/with-session.sh)";
    DrivenWindow w("reload");
    ASSERT_TRUE(w.shown) << read_text(w.app.err);
    ASSERT_TRUE(w.driven);
    auto& wd = w.wd;
    auto& app = w.app;
    const char* k_spawn = R"JS(
        const done = arguments[arguments.length - 1];
        const wait = () => window.__VELTRIN__ ? go() : setTimeout(wait, 50);
        const go = () => window.__VELTRIN__.invoke("plugin:shell|spawn", {program: "cmd", args: ["/Q", "/K", "prompt  "],
            options: {}, onEvent: window.__VELTRIN__.transformCallback(() => {})}).then(done, (e) => done("rejected: " + e));
        wait();)JS";
    auto first = wd.run_async(k_spawn);
    ASSERT_TRUE(first.is_number()) << first.dump();
    pid_t shell_pid = first.get<pid_t>();
    EXPECT_EQ(kill(shell_pid, 0), 0);

    wd.post("/session/" + wd.session + "/refresh", nlohmann::json::object());
    auto second = wd.run_async(k_spawn);
    ASSERT_TRUE(second.is_number()) << second.dump();
    bool ended = false;
    for (int i = 0; i < 300 && !ended; ++i) {
        ended = kill(shell_pid, 0) != 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(ended) << "the shell of the page before the reload still runs";
    EXPECT_EQ(kill(second.get<pid_t>(), 0), 0);

    auto deep = wd.run_async(R"JS(
        const done = arguments[arguments.length - 1];
        const text = '{"cmd":"get_settings","key":"","args":{"a":' + "[".repeat(100000) + "]".repeat(100000) + "}}";
        window.webkit.messageHandlers.veltrin.postMessage(text).then((r) => done(JSON.parse(r)), (e) => done(String(e)));)JS");
    EXPECT_EQ(deep["error"], "malformed invoke request: recursion limit exceeded: nesting deeper than 128 levels") << deep.dump();
    auto settings = wd.run_async(R"JS(
        const done = arguments[arguments.length - 1];
        window.__VELTRIN__.invoke("get_settings").then((v) => done(v.fontSize), (e) => done("rejected: " + e));)JS");
    EXPECT_EQ(settings, 14);
    wd.run_async(R"JS(
        const done = arguments[arguments.length - 1];
        window.__VELTRIN__.invoke("plugin:window|close", {label: "main"});
        setTimeout(() => done(1), 100);)JS");
    EXPECT_EQ(app.wait(), 0);
}

// A change still waiting for a lock held elsewhere when the window closes is
// carried out before the program ends: the window goes at once, and the
// program stays while the change may wait; the lock comes free within that,
// so the change is saved and the program ends as ever.
TEST(real_window, a_change_waiting_at_the_close_is_saved_before_the_program_ends)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X display (scripts/with-session.sh)";
    DrivenWindow w("close");
    ASSERT_TRUE(w.shown) << read_text(w.app.err);
    ASSERT_TRUE(w.driven);
    auto& wd = w.wd;
    auto& app = w.app;
    ASSERT_TRUE(w.hydrated());
    const int lock = hold_store_lock(w.home);
    ASSERT_GE(lock, 0);
    // The driver's answer may only come once the program has ended.
    std::thread page([&wd] {
        wd.run_async(R"JS(
            const done = arguments[arguments.length - 1];
            window.__VELTRIN__.invoke("save_sessions_list", {sessions: []});
            window.__VELTRIN__.invoke("plugin:window|close", {label: "main"});
            setTimeout(() => done(1), 100);)JS");
    });
    EXPECT_TRUE(window_gone()) << "the window stayed while the change waited";
    int status = 0;
    const pid_t ended = waitpid(app.pid, &status, WNOHANG);
    EXPECT_EQ(ended, 0) << "the program ended with the change unsaved";
    if (ended == app.pid)
        app.pid = -1;
    close(lock);
    if (app.pid > 0) {
        EXPECT_EQ(app.wait(), 0) << read_text(app.err);
    }
    page.join();
    std::ifstream saved(w.home / ".vizidiz" / "sessions.json");
    std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_EQ(nlohmann::json::parse(text, nullptr, false), nlohmann::json::array()) << text;
}

// Changes queued behind a lock held elsewhere when the window closes share one
// bound instead of waiting one after another: the program ends within a few
// seconds, and its log names each change that it could not save and why. With
// the lock free every one of them is saved.
TEST(real_window, a_close_ends_within_its_bound_and_logs_each_change_it_could_not_save)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X display (scripts/with-session.sh)";
    constexpr int k_solves = 12;
    for (bool held : {true, false}) {
        SCOPED_TRACE(held ? "store.lock held elsewhere" : "store.lock free");
        DrivenWindow w(held ? "close-held" : "close-free");
        ASSERT_TRUE(w.shown) << read_text(w.app.err);
        ASSERT_TRUE(w.driven);
        auto& wd = w.wd;
        auto& app = w.app;
        ASSERT_TRUE(w.hydrated());
        const int lock = held ? hold_store_lock(w.home) : -1;
        ASSERT_EQ(lock >= 0, held);
        std::thread page([&wd] {
            wd.run_async(R"JS(
                const done = arguments[arguments.length - 1];
                for (let i = 0; i < )JS" + std::to_string(k_solves) + R"JS(; ++i)
                    window.__VELTRIN__.invoke("record_solve_entry", {solve: {id: "solve-" + i, problemId: "P1001", oj: "Luogu",
                        title: "A+B Problem", difficulty: "入门", solvedAt: "2026-01-01T00:00:00Z", timeMs: 1, memoryKb: 1, verdict: "AC"}});
                window.__VELTRIN__.invoke("plugin:window|close", {label: "main"});
                setTimeout(() => done(1), 100);)JS");
        });
        EXPECT_TRUE(window_gone());
        const auto closed = std::chrono::steady_clock::now();
        EXPECT_EQ(app.wait(), 0) << read_text(app.err);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
        std::printf("the program ended %.1f s after the close (%s, %d solves queued)\n", seconds, held ? "lock held" : "lock free", k_solves);
        // Five seconds is the program's own bound; the rest is a loaded machine's.
        EXPECT_LT(seconds, 12.0);
        if (lock >= 0)
            close(lock);
        page.join();

        const auto log = read_text(w.home / ".local/share/dev.mird.ide/logs/Veltrin IDE.log");
        std::size_t logged = 0;
        for (auto at = log.find("record_solve_entry was not saved"); at != std::string::npos;
             at = log.find("record_solve_entry was not saved", at + 1))
            ++logged;
        const auto solves = nlohmann::json::parse(read_text(w.home / ".vizidiz" / "solves.json"), nullptr, false);
        if (held) {
            EXPECT_EQ(logged, std::size_t{k_solves}) << log;
            EXPECT_NE(log.find("another instance of Veltrin IDE is writing the data files"), std::string::npos) << log;
            EXPECT_TRUE(solves.is_discarded() || solves.empty()) << solves.dump();
        } else {
            EXPECT_EQ(logged, 0u) << log;
            EXPECT_EQ(solves.size(), std::size_t{k_solves}) << solves.dump();
        }
    }
}
