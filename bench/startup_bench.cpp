// Start-up bench: time from process start to the first paint of the start page,
// and the resident memory of the program (with its web processes) once the page
// has loaded, over several runs, against a bare web view window in the same run.
// The first paint is the first moment the window's pixels are no longer one flat
// colour, read from the X server.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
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
    long rss_kb = 0;
};

Sample measure(const char* program, const char* title, Display* d)
{
    auto home = std::filesystem::temp_directory_path() / fmt::format("veltrin-bench-{}", getpid());
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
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
        execl(program, program, nullptr);
        _exit(127);
    }
    Sample s;
    while (Clock::now() - start < std::chrono::seconds(30)) {
        Window w = find_window(d, DefaultRootWindow(d), title);
        if (w && colours(d, w) > 8) {
            s.paint_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Memory once the page has settled.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    s.rss_kb = tree_rss_kb(pid);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(home);
    return s;
}

double median(std::vector<double> v)
{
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
    std::vector<double> app_paint, base_paint, app_rss, base_rss;
    measure(VELTRIN_BASELINE, "Veltrin Baseline", d); // warms the caches of both
    for (int i = 0; i < runs; ++i) {
        auto b = measure(VELTRIN_BASELINE, "Veltrin Baseline", d);
        auto a = measure(VELTRIN_APP, "Veltrin IDE", d);
        std::printf("run %d: app first paint %.0f ms, %ld MiB; baseline %.0f ms, %ld MiB\n", i + 1, a.paint_ms,
            a.rss_kb / 1024, b.paint_ms, b.rss_kb / 1024);
        app_paint.push_back(a.paint_ms);
        base_paint.push_back(b.paint_ms);
        app_rss.push_back(static_cast<double>(a.rss_kb) / 1024);
        base_rss.push_back(static_cast<double>(b.rss_kb) / 1024);
    }
    double ap = median(app_paint), bp = median(base_paint), ar = median(app_rss), br = median(base_rss);
    std::printf("median first paint: app %.0f ms, baseline %.0f ms, ratio %.2f\n", ap, bp, bp > 0 ? ap / bp : 0);
    std::printf("median resident memory: app %.0f MiB, baseline %.0f MiB, ratio %.2f\n", ar, br, br > 0 ? ar / br : 0);
    XCloseDisplay(d);
    return 0;
}
