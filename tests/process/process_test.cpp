#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "process/os_error.hpp"
#include "process/process.hpp"

namespace {

using namespace std::chrono_literals;

const std::filesystem::path k_launcher = VELTRIN_LAUNCHER_PATH;

SpawnOptions shell(std::string script)
{
    return {.program = "/bin/sh", .args = {"-c", std::move(script)}};
}

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }
bool group_exists(pid_t pgid) { return ::kill(-pgid, 0) == 0 || errno != ESRCH; }

TEST(Process, CapturesBothStreamsAndTheExitCode)
{
    auto r = run_captured(shell("printf 'out\\n'; printf err >&2; exit 3"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "out\n");
    EXPECT_EQ(r->err, "err");
    EXPECT_TRUE(r->status.exited());
    EXPECT_EQ(r->status.code(), 3);
    EXPECT_FALSE(r->status.success());
    EXPECT_EQ(exit_status_text(r->status), "exit code: 3");
}

TEST(Process, ArgumentsArePassedWhole)
{
    auto r = run_captured({.program = "printf", .args = {"[%s]", "a b", "", "c"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "[a b][][c]");
}

TEST(Process, AFailedStartGivesTheSystemText)
{
    for (const std::string program : {"/nonexistent/program", "", "no-such-program-veltrin"}) {
        auto r = run_captured({.program = program});
        ASSERT_FALSE(r) << program;
        EXPECT_EQ(r.error(), os_error_text(ENOENT)) << program;
    }
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST(Process, WorkingFolderIsApplied)
{
    const auto dir = std::filesystem::canonical(std::filesystem::temp_directory_path());
    auto r = run_captured({.program = "pwd", .cwd = dir});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, dir.string() + "\n");

    auto bad = run_captured({.program = "pwd", .cwd = dir / "no-such-folder-veltrin"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), os_error_text(ENOENT));
}

TEST(Process, SignalEndsAreNamed)
{
    auto r = run_captured(shell("kill -KILL $$"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->status.exited());
    EXPECT_EQ(exit_status_text(r->status), "signal: 9 (SIGKILL)");
    EXPECT_EQ(exit_status_text(ExitStatus{SIGSEGV | 0x80}), "signal: 11 (SIGSEGV) (core dumped)");
}

TEST(Process, ChildStartsWithDefaultSignals)
{
    // An ignored or blocked SIGPIPE here must not reach the program.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    auto previous = std::signal(SIGPIPE, SIG_IGN);
    auto r = run_captured(shell("grep -E 'SigBlk|SigIgn' /proc/self/status"));
    std::signal(SIGPIPE, previous);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_TRUE(r) << r.error();
    // Signals from 32 on belong to the C library.
    for (const char* field : {"SigBlk:\t", "SigIgn:\t"}) {
        const auto at = r->out.find(field);
        ASSERT_NE(at, std::string::npos) << r->out;
        const auto mask = std::stoull(r->out.substr(at + 8, 16), nullptr, 16);
        EXPECT_EQ(mask & 0x7fffffffu, 0u) << field << r->out;
    }
}

TEST(Launcher, ReportsTheProgramsStatusAndStreams)
{
    auto p = Process::spawn({.program = "/bin/sh",
                             .args = {"-c", "read x; echo got $x; echo e >&2; exit 5"},
                             .stdin_mode = Stdin::Pipe,
                             .launcher = k_launcher});
    ASSERT_TRUE(p) << p.error();
    Fd in = p->take_stdin();
    ASSERT_EQ(::write(in.get(), "42\n", 3), 3);
    in.reset();
    auto w = p->wait();
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(w->end, WaitEnd::Finished);
    EXPECT_EQ(w->out, "got 42\n");
    EXPECT_EQ(w->err, "e\n");
    EXPECT_EQ(exit_status_text(w->status), "exit code: 5");
    EXPECT_GT(w->max_rss_kb, 0u);
}

TEST(Launcher, AFailedStartGivesTheSystemText)
{
    for (const std::string program : {"/nonexistent/program", "no-such-program-veltrin"}) {
        auto p = Process::spawn({.program = program, .launcher = k_launcher});
        ASSERT_TRUE(p) << p.error();
        auto w = p->wait();
        ASSERT_TRUE(w) << w.error();
        EXPECT_EQ(w->end, WaitEnd::StartFailed);
        EXPECT_EQ(w->start_error, os_error_text(ENOENT));
        EXPECT_EQ(p->pid(), -1);
    }
    // A launcher that is not there fails the spawn itself.
    auto missing = Process::spawn({.program = "/bin/true", .launcher = "/nonexistent/launcher"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), os_error_text(ENOENT));
}

TEST(Launcher, DeadlineKillsTheWholeGroupAndLeavesNoZombie)
{
    auto p = Process::spawn({.program = "/bin/sh",
                             .args = {"-c", "sleep 100 & sleep 100 & while :; do :; done"},
                             .stdin_mode = Stdin::Pipe,
                             .launcher = k_launcher});
    ASSERT_TRUE(p) << p.error();
    const pid_t pid = p->pid();
    auto w = p->wait({.deadline = std::chrono::steady_clock::now() + 200ms});
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(w->end, WaitEnd::DeadlinePassed);
    EXPECT_TRUE(group_exists(pid));
    auto reaped = p->kill_and_reap();
    ASSERT_TRUE(reaped) << reaped.error();
    EXPECT_EQ(reaped->status.signal(), SIGKILL);
    EXPECT_FALSE(process_exists(pid)); // reaped, not a zombie
    // The sleeps were killed too; give their reaper (init) no say in it.
    for (int i = 0; i < 200 && group_exists(pid); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(group_exists(pid));
}

TEST(Process, AnOwnGroupIsKilledWithTheProgram)
{
    auto p = Process::spawn({.program = "/bin/sh",
                             .args = {"-c", "sleep 100 & sleep 100 & while :; do :; done"},
                             .group = Group::Own});
    ASSERT_TRUE(p) << p.error();
    const pid_t pid = p->pid();
    EXPECT_EQ(::getpgid(pid), pid);
    auto w = p->wait({.deadline = std::chrono::steady_clock::now() + 200ms});
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(w->end, WaitEnd::DeadlinePassed);
    auto reaped = p->kill_and_reap();
    ASSERT_TRUE(reaped) << reaped.error();
    EXPECT_EQ(reaped->status.signal(), SIGKILL);
    EXPECT_FALSE(process_exists(pid));
    // The sleeps were orphaned to init as they died; it reaps them in its own time.
    for (int i = 0; i < 500 && group_exists(pid); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(group_exists(pid));
}

TEST(Launcher, ADroppedProcessIsKilledAndReaped)
{
    pid_t pid;
    {
        auto p = Process::spawn({.program = "sleep", .args = {"100"}, .launcher = k_launcher});
        ASSERT_TRUE(p) << p.error();
        pid = p->pid();
    }
    EXPECT_FALSE(process_exists(pid));
}

TEST(Launcher, TheProgramEndsWhenItsStarterDies)
{
    int pids[2];
    ASSERT_EQ(::pipe(pids), 0);
    const pid_t starter = ::fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        auto p = Process::spawn({.program = "sleep", .args = {"100"}, .launcher = k_launcher});
        const pid_t pid = p ? p->pid() : -1;
        (void)!::write(pids[1], &pid, sizeof pid);
        ::_exit(0); // no destructors: the launcher only sees its control pipe close
    }
    pid_t pid = -1;
    ASSERT_EQ(::read(pids[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
    ::close(pids[0]);
    ::close(pids[1]);
    int status;
    ::waitpid(starter, &status, 0);
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 500 && process_exists(pid); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(process_exists(pid));
}

TEST(Launcher, LeftoverChildrenOfAFinishedProgramAreEnded)
{
    auto p = Process::spawn({.program = "/bin/sh",
                             .args = {"-c", "sleep 100 >/dev/null 2>&1 & echo done"},
                             .launcher = k_launcher});
    ASSERT_TRUE(p) << p.error();
    const pid_t pid = p->pid();
    auto w = p->wait();
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(w->end, WaitEnd::Finished);
    EXPECT_EQ(w->out, "done\n");
    for (int i = 0; i < 200 && group_exists(pid); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(group_exists(pid));
}

TEST(Launcher, OutputPastTheLimitStopsTheWait)
{
    auto p = Process::spawn({.program = "yes", .launcher = k_launcher});
    ASSERT_TRUE(p) << p.error();
    auto w = p->wait({.output_limit = 1 << 20});
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(w->end, WaitEnd::OutputLimit);
    EXPECT_GT(w->out.size(), std::size_t{1} << 20);
    EXPECT_LT(w->out.size(), (std::size_t{1} << 20) + 65536 + 1);
    EXPECT_EQ(w->out.substr(0, 4), "y\ny\n");
    auto reaped = p->kill_and_reap();
    ASSERT_TRUE(reaped) << reaped.error();
}

TEST(Launcher, MemoryIsTheProgramsOwnNotTheStarters)
{
    // This process holds 200 MB; a direct child's figure would include it.
    std::vector<char> ballast(200u << 20);
    for (std::size_t i = 0; i < ballast.size(); i += 4096)
        ballast[i] = 1;
    auto p = Process::spawn({.program = "/bin/true", .launcher = k_launcher});
    ASSERT_TRUE(p) << p.error();
    auto w = p->wait();
    ASSERT_TRUE(w) << w.error();
    EXPECT_GT(w->max_rss_kb, 0u);
    EXPECT_LT(w->max_rss_kb, 10u * 1024);
    EXPECT_EQ(ballast[4096], 1);
}

} // namespace
