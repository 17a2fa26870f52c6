// Start-up bench: time from process start to the first paint of the start page,
// and the resident memory of the program (with its web processes) once the page
// has loaded, over several runs, against a bare web view window in the same run.
// The first paint is the first moment the window's pixels are no longer one flat
// colour, read from the X server. A second start of the program, by a returning
// user (no set-up wizard), gives the time until the code editor accepts typing:
// keys sent through XTEST show up as text in the editor's area. Where the program
// draws on the CPU (no GPU render node), a bare window drawing the same way is
// measured as well.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/drawing.hpp"

namespace {

using Clock = std::chrono::steady_clock;

Window find_window(Display* d, Window root, const char* title)
{
    Window parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        XWindowAttributes attrs;
        if (XFetchName(d, children[i], &name) && name) {
            if (std::string(name) == title && XGetWindowAttributes(d, children[i], &attrs)
                && attrs.map_state == IsViewable)
                found = children[i];
            XFree(name);
        }
        if (!found)
            found = find_window(d, children[i], title);
    }
    if (children)
        XFree(children);
    return found;
}

// Distinct colours in the window's top band (both pages put text there); 1 means
// flat. A band keeps the polling from loading the X server that does the drawing.
std::size_t colours(Display* d, Window w)
{
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, w, &attrs) || attrs.width < 2)
        return 0;
    int band = std::min(attrs.height, 64);
    XImage* image = XGetImage(d, w, 0, 0, attrs.width, band, AllPlanes, ZPixmap);
    if (!image)
        return 0;
    std::set<unsigned long> seen;
    for (int y = 0; y < band; ++y)
        for (int x = 0; x < attrs.width; x += 2)
            seen.insert(XGetPixel(image, x, y));
    XDestroyImage(image);
    return seen.size();
}

// Resident memory of a process and all its descendants, in KiB.
long tree_rss_kb(pid_t root)
{
    std::vector<pid_t> pids = {root};
    long total = 0;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        std::ifstream status("/proc/" + std::to_string(pids[i]) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with("VmRSS:"))
                total += std::atol(line.c_str() + 6);
        std::ifstream kids(fmt::format("/proc/{0}/task/{0}/children", pids[i]));
        pid_t child;
        while (kids >> child)
            pids.push_back(child);
    }
    return total;
}

struct Sample {
    double paint_ms = -1;
    double typing_ms = -1;
    long rss_kb = 0;
};

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The code editor's area of the start page at the window's 1024 x 768: right of
// the statement viewer, below the title bar and the tab strip.
struct Area {
    int x, y, width, height;
};
constexpr Area k_editor_area{420, 80, 580, 200};

std::vector<unsigned long> pixels(Display* d, Window w, Area a)
{
    std::vector<unsigned long> out;
    XImage* image = XGetImage(d, w, a.x, a.y, a.width, a.height, AllPlanes, ZPixmap);
    if (!image)
        return out;
    out.reserve(static_cast<std::size_t>(a.width) * a.height);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            out.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return out;
}

std::size_t changed(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b)
{
    if (a.size() != b.size())
        return a.size() + b.size();
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        n += a[i] != b[i];
    return n;
}

void type_keys(Display* d, int count)
{
    KeyCode key = XKeysymToKeycode(d, XK_w);
    for (int i = 0; i < count; ++i) {
        XTestFakeKeyEvent(d, key, True, 0);
        XTestFakeKeyEvent(d, key, False, 0);
    }
    XFlush(d);
}

// More changed pixels than a blinking caret makes: typed glyphs.
constexpr std::size_t k_typed_pixels = 150;

// A loaded machine can take long; past this a start counts as failed.
constexpr auto k_time_limit = std::chrono::seconds(60);

// Whether a click into the editor's area and keys typed after it show up there
// within a moment. The area must first hold still, so that the editor painting
// itself in is not taken for typed text.
bool typing_shows(Display* d, Window w, int cx, int cy)
{
    XTestFakeMotionEvent(d, -1, cx, cy, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XFlush(d);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto still = pixels(d, w, k_editor_area);
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        auto now = pixels(d, w, k_editor_area);
        if (still.empty() || changed(still, now) >= k_typed_pixels)
            return false;
        still = std::move(now);
    }
    type_keys(d, 4);
    auto until = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        if (changed(still, pixels(d, w, k_editor_area)) >= k_typed_pixels)
            return true;
    }
    return false;
}

// Clicks into the editor and types until the keys come out as text; a second
// round confirms it. The time is that of the first round that came out.
double time_to_typing(Display* d, Window w, Clock::time_point start)
{
    // The pointer moves in screen coordinates; the window manager placed the window.
    int cx = 0, cy = 0;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), k_editor_area.x + k_editor_area.width / 2,
        k_editor_area.y + k_editor_area.height / 2, &cx, &cy, &child);
    while (Clock::now() - start < k_time_limit) {
        if (!typing_shows(d, w, cx, cy))
            continue;
        double at = ms_since(start);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (typing_shows(d, w, cx, cy))
            return at;
    }
    return -1;
}

// A returning user's settings: the set-up wizard is done.
void seed_returning_user(const std::filesystem::path& home)
{
    std::filesystem::create_directories(home / ".vizidiz");
    std::ofstream(home / ".vizidiz" / "settings.json") << R"({"isFirstRun": false, "theme": "OneDarkPro",
 "compilerPath": "g++", "compilerFlags": ["-O2", "-std=c++17", "-Wall", "-Wextra"], "enableCodeTemplate": false,
 "codeTemplate": "", "aiBaseUrl": "https://api.openai.com/v1", "aiApiKey": "", "aiModel": "gpt-4o-mini",
 "preferTerminalRun": false, "dailyGoal": 5, "autoSave": true, "fontSize": 14, "fontFamily": "Cascadia Mono"}
)";
}

enum class Start { First, Returning };

Sample measure(const char* program, const char* title, Display* d, Start kind = Start::First, const char* arg = nullptr)
{
    auto home = std::filesystem::temp_directory_path() / fmt::format("veltrin-bench-{}", getpid());
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    if (kind == Start::Returning)
        seed_returning_user(home);
    std::fflush(stdout);
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        // The bench's private session has no accessibility registry; waiting for it
        // would only measure that.
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        if (!freopen("/dev/null", "w", stdout)) {
        }
        execl(program, program, arg, nullptr);
        _exit(127);
    }
    Sample s;
    Window w = 0;
    while (Clock::now() - start < k_time_limit) {
        w = find_window(d, DefaultRootWindow(d), title);
        if (w && colours(d, w) > 8) {
            s.paint_ms = ms_since(start);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (kind == Start::Returning) {
        if (s.paint_ms >= 0)
            s.typing_ms = time_to_typing(d, w, start);
    } else {
        // Memory once the page has settled.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        s.rss_kb = tree_rss_kb(pid);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(home);
    return s;
}

// Of the samples taken; a start that did not get there within the time limit has none.
double median(std::vector<double> v)
{
    std::erase_if(v, [](double x) { return x < 0; });
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int, char** argv)
{
    if (!getenv("DISPLAY")) {
        execl("/bin/bash", "bash", VELTRIN_WITH_SESSION, argv[0], nullptr);
        std::perror("with-session");
        return 1;
    }
    // Windows come and go while the tree is walked; those errors are expected.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "cannot open display\n");
        return 1;
    }
    const int runs = getenv("STARTUP_RUNS") ? std::atoi(getenv("STARTUP_RUNS")) : 5;
    const bool cpu = web_drawing() == Drawing::Cpu;
    std::vector<double> app_paint, base_paint, app_rss, base_rss, app_typing, cpu_paint, cpu_rss;
    measure(VELTRIN_BASELINE, "Veltrin Baseline", d); // warms the caches of both
    for (int i = 0; i < runs; ++i) {
        auto b = measure(VELTRIN_BASELINE, "Veltrin Baseline", d);
        auto a = measure(VELTRIN_APP, "Veltrin IDE", d);
        auto t = measure(VELTRIN_APP, "Veltrin IDE", d, Start::Returning);
        std::printf("run %d: app first paint %.0f ms, %ld MiB, editor accepts typing %.0f ms; baseline %.0f ms, %ld MiB\n",
            i + 1, a.paint_ms, a.rss_kb / 1024, t.typing_ms, b.paint_ms, b.rss_kb / 1024);
        if (cpu) {
            auto c = measure(VELTRIN_BASELINE, "Veltrin Baseline", d, Start::First, "--cpu");
            std::printf("run %d: baseline drawn on the CPU %.0f ms, %ld MiB\n", i + 1, c.paint_ms, c.rss_kb / 1024);
            cpu_paint.push_back(c.paint_ms);
            cpu_rss.push_back(static_cast<double>(c.rss_kb) / 1024);
        }
        app_typing.push_back(t.typing_ms);
        app_paint.push_back(a.paint_ms);
        base_paint.push_back(b.paint_ms);
        app_rss.push_back(static_cast<double>(a.rss_kb) / 1024);
        base_rss.push_back(static_cast<double>(b.rss_kb) / 1024);
    }
    double ap = median(app_paint), bp = median(base_paint), ar = median(app_rss), br = median(base_rss);
    std::printf("median first paint: app %.0f ms, baseline %.0f ms, ratio %.2f\n", ap, bp, bp > 0 ? ap / bp : 0);
    std::printf("median resident memory: app %.0f MiB, baseline %.0f MiB, ratio %.2f\n", ar, br, br > 0 ? ar / br : 0);
    double at = median(app_typing);
    std::printf("median editor accepts typing: app %.0f ms, ratio to baseline first paint %.2f\n", at, bp > 0 ? at / bp : 0);
    if (cpu) {
        double cp = median(cpu_paint), cr = median(cpu_rss);
        std::printf("the program draws on the CPU here (no GPU render node); against a bare window drawn the same way:\n");
        std::printf("median first paint: baseline drawn on the CPU %.0f ms, ratio %.2f\n", cp, cp > 0 ? ap / cp : 0);
        std::printf("median resident memory: baseline drawn on the CPU %.0f MiB, ratio %.2f\n", cr, cr > 0 ? ar / cr : 0);
    }
    XCloseDisplay(d);
    return 0;
}
