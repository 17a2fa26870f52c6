#include <csignal>

#include <gtest/gtest.h>

#include "runner/feed.hpp"
#include "runner/program_run.hpp"
#include "test_support.hpp"

namespace {

// Big enough to fill any pipe many times over.
const std::size_t k_big = 8u << 20;

TEST(Feed, InputArrivesExactlyAsGiven)
{
    const std::string inputs[] = {"", "no final line feed", "a\r\nb\n", std::string("\0\xff\n", 3)};
    Launcher launcher = start_launcher();
    for (const auto& input : inputs) {
        auto run = run_with_limit({.program = "/bin/cat", .input = input, .limit_ms = 10000, .launcher = &launcher});
        ASSERT_EQ(run.end, RunEnd::Exited) << run.error;
        EXPECT_EQ(run.out, input);
    }
}

TEST(Feed, NoInputMeansEndOfInputAtOnce)
{
    Launcher launcher = start_launcher();
    auto run = run_with_limit({.program = "/bin/cat", .limit_ms = 10000, .launcher = &launcher});
    ASSERT_EQ(run.end, RunEnd::Exited) << run.error;
    EXPECT_EQ(run.out, "");
}

TEST(Feed, LargeOutputWhileALargeInputWaitsStallsNeitherSide)
{
    // The program prints 8 MB before it reads anything, then echoes its input.
    TempDir temp;
    const auto script = temp.path / "talk.sh";
    std::ofstream(script) << "#!/bin/sh\nhead -c " << k_big << " /dev/zero; exec cat\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const std::string input(k_big, 'i');
    Launcher launcher = start_launcher();
    auto run = run_with_limit({.program = script, .input = input, .limit_ms = 120000, .launcher = &launcher});
    ASSERT_EQ(run.end, RunEnd::Exited) << run.error;
    ASSERT_EQ(run.out.size(), 2 * k_big);
    EXPECT_EQ(run.out.find_first_not_of('\0'), k_big);
    EXPECT_EQ(run.out.substr(k_big), input);
}

TEST(Feed, AProgramThatNeverReadsItsInputDoesNotHurtTheWriter)
{
    Launcher launcher = start_launcher();
    // Without SIGPIPE blocked in the writer this test process would die.
    auto run = run_with_limit({.program = "/bin/true", .input = std::string(k_big, 'x'), .limit_ms = 10000,
                               .launcher = &launcher});
    ASSERT_EQ(run.end, RunEnd::Exited) << run.error;
    EXPECT_TRUE(run.status.success());
}

TEST(Feed, WritingToAProgramThatHasEndedIsDropped)
{
    Launcher launcher = start_launcher();
    // The first write happens on the caller's thread; the broken pipe must not
    // raise SIGPIPE in it.
    auto p = Process::spawn({.program = "/bin/true", .stdin_mode = Stdin::Pipe, .launcher = &launcher});
    ASSERT_TRUE(p) << p.error();
    Fd in = p->take_stdin();
    auto w = p->wait();
    ASSERT_TRUE(w) << w.error();
    ASSERT_EQ(w->end, WaitEnd::Finished);
    { auto feeder = feed_child_stdin(std::move(in), "input nobody reads"); }
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

} // namespace
