/*
 * Checks open_url against the desktop's own handler lookup, steered through the XDG variables to
 * folders the test controls. The first test installs a shell script as handler for a made-up
 * scheme and talks to it through marker files: got, release and done. The second leaves no handler
 * to be found and expects an error. The variables stay set for the whole process, so each test
 * sets the ones it needs.
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "lib/open_url.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;

// Looks every 10 ms, up to 3000 times, so it gives up after about 30 seconds. It sees only that
// the file exists, not that its content is complete.
bool wait_for_file(const std::filesystem::path& file)
{
    for (int i = 0; i < 3000 && !std::filesystem::exists(file); ++i)
        std::this_thread::sleep_for(10ms);
    return std::filesystem::exists(file);
}

// Counts children that have ended but were not waited for. With own pid 640, a line "812 (sh) Z
// 640 ..." counts; the scan starts after the last ')' because the name may contain one.
int zombie_children()
{
    int count = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const auto stat = read_text(e.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid() && state == 'Z')
            ++count;
    }
    return count;
}

// A handler for a test scheme, installed in private XDG folders: it records
// the URL it gets, then waits until the test releases it.
TEST(OpenUrl, TheUrlReachesTheDefaultHandlerWholeAndTheCommandDoesNotWait)
{
    TempDir temp;
    const auto apps = temp.path / "data/applications";
    std::filesystem::create_directories(apps);
    std::filesystem::create_directories(temp.path / "config");
    const auto handler = temp.path / "handler.sh";
    const auto got = temp.path / "got";
    const auto release = temp.path / "release";
    const auto done = temp.path / "done";
    // The script writes to got.part and then renames it, so got appears only once it is whole. Its
    // wait ends after 600 steps of 0.1 s, so a failed test does not leave it running for good.
    std::ofstream(handler) << "#!/bin/sh\n"
                           << "printf '%s' \"$1\" > '" << got.string() << ".part'; mv '" << got.string() << ".part' '" << got.string() << "'\n"
                           << "i=0; while [ ! -e '" << release.string() << "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
                           << "touch '" << done.string() << "'\n";
    std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
    // The %u is replaced by the URL, and the MimeType line ties the script to the scheme.
    std::ofstream(apps / "veltrin-test-handler.desktop")
        << "[Desktop Entry]\nType=Application\nName=Veltrin test handler\nExec=" << handler.string()
        << " %u\nMimeType=x-scheme-handler/veltrintest;\nNoDisplay=true\n";
    std::ofstream(temp.path / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/veltrintest=veltrin-test-handler.desktop\n";
    ::setenv("XDG_DATA_HOME", (temp.path / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (temp.path / "config").c_str(), 1);

    // Holds characters a shell acts on: &, ;, both quotes and $(...). If the URL passed through a
    // shell unquoted, it would arrive cut or changed, or the touch would run and leave its file.
    const std::string url = "veltrintest://host/a%20b/c?x=1&y=%E4%BD%A0;z='q'&w=\"$(touch /tmp/veltrin-pwned)\"#frag";
    auto r = open_url(url);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(wait_for_file(got));
    EXPECT_FALSE(std::filesystem::exists(done)); // the command answered while the handler still ran
    std::ofstream(release) << "";
    EXPECT_TRUE(wait_for_file(done));
    EXPECT_EQ(read_text(got), url);
    EXPECT_FALSE(std::filesystem::exists("/tmp/veltrin-pwned"));
    // The script touches done just before it exits, so it needs a moment to end and be waited for.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(zombie_children(), 0);
}

TEST(OpenUrl, AUrlNoHandlerTakesGivesTheSystemText)
{
    // Neither home folder exists, and XDG_DATA_DIRS is pointed away too, so handlers installed on
    // the machine are not found.
    TempDir temp;
    ::setenv("XDG_DATA_HOME", (temp.path / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (temp.path / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (temp.path / "none").c_str(), 1);
    auto r = open_url("veltrin-unhandled-scheme://x");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
}

} // namespace
