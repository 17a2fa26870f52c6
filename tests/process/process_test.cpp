#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <future>
#include <memory>
#include <set>

#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "process/os_error.hpp"
#include "process/process.hpp"

#include "../fixtures/process_tree/stand_in.hpp"

namespace {

using namespace std::chrono_literals;

const std::filesystem::path k_launcher = VELTRIN_LAUNCHER_PATH;

SpawnOptions shell(std::string script)
{
    return {.program = "/bin/sh", .args = {"-c", std::move(script)}};
}

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// A launcher for one test; a test that cannot have one fails at once.
Launcher start_launcher()
{
    auto launcher = Launcher::start(k_launcher);
    if (!launcher)
        throw std::runtime_error(launcher.error());
    return std::move(*launcher);
}
bool group_exists(pid_t pgid) { return ::kill(-pgid, 0) == 0 || errno != ESRCH; }

// Waits past a short deadline, then kills: the program ends by SIGKILL and is reaped.
void expect_killed_after_deadline(Process& p)
{
    auto w = p.wait({.deadline = std::chrono::steady_clock::now() + 200ms});
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(w->end, WaitEnd::DeadlinePassed);
    auto reaped = p.kill_and_reap();
    ASSERT_TRUE(reaped) << reaped.error();
    EXPECT_EQ(reaped->status.signal(), SIGKILL);
}

// Whether `still` stops holding within a few seconds.
template <class Still>
bool stops_within_seconds(Still still)
{
    for (int i = 0; i < 500 && still(); ++i)
        std::this_thread::sleep_for(10ms);
    return !still();
}

// Whether the group is gone, zombies included, within a few seconds.
bool group_ends(pid_t pgid)
{
    return stops_within_seconds([&] { return group_exists(pgid); });
}

// The fields of /proc/<pid>/stat after the command name: state first, then the
// parent's pid. Empty when there is no such process.
std::string stat_after_name(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto end = line.rfind(')');
    return end == std::string::npos ? std::string() : line.substr(end + 2);
}

// Still running: neither gone nor a zombie waiting for its reaper.
bool running(pid_t pid)
{
    const auto fields = stat_after_name(pid);
    return !fields.empty() && fields[0] != 'Z' && fields[0] != 'X';
}

// Whether the process stops running within a few seconds.
bool stops_running(pid_t pid)
{
    return stops_within_seconds([&] { return running(pid); });
}

pid_t parent_of(pid_t pid)
{
    const auto fields = stat_after_name(pid);
    return fields.size() > 2 ? static_cast<pid_t>(std::stol(fields.substr(2))) : -1;
}

// The pids of this process's children, read from /proc.
std::vector<pid_t> own_children()
{
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0])) &&
            parent_of(static_cast<pid_t>(std::stol(name))) == ::getpid())
            children.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return children;
}

// The launcher of a test that started one: the child of this process that
// runs the launcher program.
pid_t launcher_pid()
{
    pid_t found = -1;
    for (const pid_t child : own_children()) {
        std::error_code error;
        if (std::filesystem::equivalent(std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error),
                                        k_launcher, error)) {
            if (found != -1)
                throw std::runtime_error("more than one launcher runs");
            found = child;
        }
    }
    if (found == -1)
        throw std::runtime_error("no launcher runs");
    return found;
}

const std::string k_killed_launcher = "the launcher ended unexpectedly (signal: 9 (SIGKILL))";

// Kills the launcher while `p` is waited for with no deadline and no end
// asked for, so only the launcher's end can stop that wait.
void expect_the_wait_ended_by_the_launchers_death(Process& p)
{
    ASSERT_EQ(::kill(launcher_pid(), SIGKILL), 0);
    auto w = p.wait();
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), k_killed_launcher);
}

bool in_namespaces() { return run_isolation(k_launcher) == RunIsolation::PidNamespace; }

// Shell words that print the pid of the process running them as this test
// sees it (in a PID namespace $$ and $! are the namespace's own): /proc is
// ours, and the shell opens /proc/self/stat itself.
const std::string k_own_pid = "read p _ </proc/self/stat; echo $p";

// The first `count` pids a running program prints (each line one, as
// k_own_pid prints them), read while it runs; fewer when it ends first or
// keeps silent for seconds.
std::vector<pid_t> printed_pids(Process& p, std::size_t count)
{
    std::string out;
    for (int i = 0; i < 300 && static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')) < count; ++i) {
        auto w = p.wait({.deadline = std::chrono::steady_clock::now() + 50ms});
        if (!w || w->end != WaitEnd::DeadlinePassed)
            break;
        out += w->out;
    }
    std::vector<pid_t> pids;
    std::istringstream lines(out);
    for (long pid; pids.size() < count && lines >> pid;)
        pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

// The pid of a program that prints it first (k_own_pid), -1 when it does not.
pid_t printed_pid(Process& p)
{
    const auto pids = printed_pids(p, 1);
    return pids.empty() ? -1 : pids[0];
}


// A program's orphans are kept by its keeper (in a namespace its init), the
// launcher's child.
bool kept_by_the_launcher(pid_t orphan)
{
    return parent_of(parent_of(orphan)) == launcher_pid();
}

Result<WaitOutcome> run_served(Launcher& launcher, std::string script, WaitOptions wait = {})
{
    auto p = Process::spawn({.program = "/bin/sh", .args = {"-c", std::move(script)}, .launcher = &launcher});
    if (!p)
        return fail(p.error());
    return p->wait(wait);
}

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
    Launcher launcher = start_launcher();
    for (Launcher* through : {static_cast<Launcher*>(nullptr), &launcher}) {
        auto r = run_captured({.program = "pwd", .cwd = dir, .launcher = through});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->out, dir.string() + "\n");

        auto bad = run_captured({.program = "pwd", .cwd = dir / "no-such-folder-veltrin", .launcher = through});
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error(), os_error_text(ENOENT));
    }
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
    // An ignored or blocked SIGPIPE here must not reach the program, nor a
    // mask of the launcher's.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    auto previous = std::signal(SIGPIPE, SIG_IGN);
    Launcher launcher = start_launcher();
    std::vector<Result<Captured>> runs;
    for (Launcher* through : {static_cast<Launcher*>(nullptr), &launcher}) {
        auto options = shell("grep -E 'SigBlk|SigIgn' /proc/self/status");
        options.launcher = through;
        runs.push_back(run_captured(options));
    }
    std::signal(SIGPIPE, previous);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    for (const auto& r : runs) {
        ASSERT_TRUE(r) << r.error();
        // Signals from 32 on belong to the C library.
        for (const char* field : {"SigBlk:\t", "SigIgn:\t"}) {
            const auto at = r->out.find(field);
            ASSERT_NE(at, std::string::npos) << r->out;
            const auto mask = std::stoull(r->out.substr(at + 8, 16), nullptr, 16);
            EXPECT_EQ(mask & 0x7fffffffu, 0u) << field << r->out;
        }
    }
}

// Fields of a stat line after the command name, counted from the state (0).
std::vector<std::string> stat_fields(const std::string& line)
{
    std::istringstream in(line.substr(line.rfind(')') + 2));
    std::vector<std::string> fields;
    for (std::string f; in >> f;)
        fields.push_back(f);
    return fields;
}

// A bounded start: both limits of the address space and nice 10 are set
// before the exec, and what the program starts has them too; a plain start
// keeps this process's own.
TEST(Launcher, BoundsAreSetBeforeTheExecOfEitherStartAndKeptByWhatItStarts)
{
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &own), 0);
    ASSERT_EQ(own.rlim_max, RLIM_INFINITY) << "the test needs an unlimited address space of its own";
    Launcher launcher = start_launcher();
    struct Case {
        std::uint64_t limit;
        Priority priority;
        const char* shown_limit; // by the shell, in KiB
        const char* nice;        // the stat line's field 19
    };
    const int own_nice = ::getpriority(PRIO_PROCESS, 0);
    const std::string background = std::to_string(std::max(own_nice, 10));
    const std::string plain = std::to_string(own_nice);
    const Case cases[] = {
        {.limit = 300ull << 20, .priority = Priority::Background, .shown_limit = "307200", .nice = background.c_str()},
        {.limit = 0, .priority = Priority::Normal, .shown_limit = "unlimited", .nice = plain.c_str()},
    };
    for (Launcher* through : {static_cast<Launcher*>(nullptr), &launcher}) {
        for (const Case& c : cases) {
            auto options = shell("ulimit -Hv; ulimit -v; cat /proc/self/stat");
            options.address_space_limit = c.limit;
            options.priority = c.priority;
            options.launcher = through;
            auto r = run_captured(options);
            ASSERT_TRUE(r) << r.error();
            std::istringstream lines(r->out);
            std::string hard, soft, stat;
            std::getline(lines, hard);
            std::getline(lines, soft);
            std::getline(lines, stat);
            const std::string where = through ? "launcher" : "direct";
            EXPECT_EQ(hard, c.shown_limit) << where;
            EXPECT_EQ(soft, c.shown_limit) << where;
            const auto fields = stat_fields(stat);
            ASSERT_GT(fields.size(), 38u) << where << " " << stat;
            EXPECT_EQ(fields[16], c.nice) << where << " " << stat;
            EXPECT_EQ(fields[38], "0") << where << " " << stat; // the plain policy
        }
    }
}

TEST(Launcher, ReportsTheProgramsStatusAndStreams)
{
    Launcher launcher = start_launcher();
    auto p = Process::spawn({.program = "/bin/sh",
                             .args = {"-c", "read x; echo got $x; echo e >&2; exit 5"},
                             .stdin_mode = Stdin::Pipe,
                             .launcher = &launcher});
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
    Launcher launcher = start_launcher();
    for (const std::string program : {"/nonexistent/program", "no-such-program-veltrin"}) {
        auto p = Process::spawn({.program = program, .launcher = &launcher});
        ASSERT_TRUE(p) << p.error();
        auto w = p->wait();
        ASSERT_TRUE(w) << w.error();
        EXPECT_EQ(w->end, WaitEnd::StartFailed);
        EXPECT_EQ(w->start_error, os_error_text(ENOENT));
    }
    // However short the limit, a program that never started did not run past it.
    for (int i = 0; i < 20; ++i) {
        auto p = Process::spawn({.program = "/nonexistent/program", .launcher = &launcher});
        ASSERT_TRUE(p) << p.error();
        auto w = p->wait({.deadline = std::chrono::steady_clock::now()});
        ASSERT_TRUE(w) << w.error();
        EXPECT_EQ(w->end, WaitEnd::StartFailed);
        EXPECT_EQ(w->start_error, os_error_text(ENOENT));
    }
    // A launcher that is not there fails its own start.
    auto missing = Launcher::start("/nonexistent/launcher");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), os_error_text(ENOENT));
}

TEST(Launcher, ABareNameIsLookedUpFolderByFolderOnThePath)
{
    // The launcher takes the search path it was started with.
    const auto root = std::filesystem::temp_directory_path() / ("veltrin-path-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "empty");
    std::filesystem::create_directories(root / "refused");
    for (const char* name : {"sh", "veltrin-not-runnable"})
        std::ofstream(root / "refused" / name) << "#!/bin/sh\necho refused\n";
    const char* saved = std::getenv("PATH");
    const std::string path_before = saved ? saved : "";
    // The leading empty folder is the working one.
    ::setenv("PATH", (":" + (root / "empty").string() + ":" + (root / "refused").string() + ":/usr/bin:/bin").c_str(), 1);
    auto started = Launcher::start(k_launcher);
    ::setenv("PATH", path_before.c_str(), 1);
    ASSERT_TRUE(started) << started.error();
    Launcher launcher = std::move(*started);

    struct Case {
        std::string program;
        std::string out;   // when it ran
        std::string error; // when it could not start
    };
    const Case cases[] = {
        // Not in the first two folders, refused in the third, run from the fourth.
        {"sh", "ran\n", ""},
        {"veltrin-not-runnable", "", os_error_text(EACCES)},
        {"no-such-program-veltrin", "", os_error_text(ENOENT)},
        {std::string(300, 'x'), "", os_error_text(ENAMETOOLONG)},
        {std::string(4094, 'x'), "", os_error_text(ENAMETOOLONG)},
    };
    for (const auto& c : cases) {
        auto p = Process::spawn({.program = c.program, .args = {"-c", "echo ran"}, .launcher = &launcher});
        ASSERT_TRUE(p) << p.error();
        auto w = p->wait();
        ASSERT_TRUE(w) << w.error();
        if (!c.error.empty()) {
            EXPECT_EQ(w->end, WaitEnd::StartFailed) << c.program;
            EXPECT_EQ(w->start_error, c.error) << c.program;
            continue;
        }
        EXPECT_EQ(w->end, WaitEnd::Finished) << c.program << ": " << w->start_error;
        EXPECT_EQ(w->out, c.out) << c.program;
        auto reaped = p->kill_and_reap();
        ASSERT_TRUE(reaped) << reaped.error();
        EXPECT_TRUE(reaped->status.success());
    }
    std::filesystem::remove_all(root);
}

TEST(Launcher, DeadlineKillsTheWholeGroupAndLeavesNoZombie)
{
    Launcher launcher = start_launcher();
    auto p = Process::spawn({.program = "/bin/sh",
                             .args = {"-c", k_own_pid + "; sleep 100 & sleep 100 & while :; do :; done"},
                             .stdin_mode = Stdin::Pipe,
                             .launcher = &launcher});
    ASSERT_TRUE(p) << p.error();
    const pid_t pid = printed_pid(*p);
    ASSERT_GT(pid, 0);
    auto w = p->wait({.deadline = std::chrono::steady_clock::now() + 200ms});
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(w->end, WaitEnd::DeadlinePassed);
    EXPECT_TRUE(group_exists(pid));
    auto reaped = p->kill_and_reap();
    ASSERT_TRUE(reaped) << reaped.error();
    EXPECT_EQ(reaped->status.signal(), SIGKILL);
    EXPECT_FALSE(process_exists(pid)); // reaped, not a zombie
    // The sleeps were killed too, and reaped by the launcher.
    EXPECT_TRUE(group_ends(pid));
}

TEST(Process, AnOwnGroupIsKilledWithTheProgram)
{
    auto p = Process::spawn({.program = "/bin/sh",
                             .args = {"-c", k_own_pid + "; sleep 100 & sleep 100 & while :; do :; done"},
                             .group = Group::Own});
    ASSERT_TRUE(p) << p.error();
    const pid_t pid = printed_pid(*p);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::getpgid(pid), pid);
    expect_killed_after_deadline(*p);
    EXPECT_FALSE(process_exists(pid));
    // The sleeps were orphaned to init as they died; it reaps them in its own time.
    EXPECT_TRUE(group_ends(pid));
}

TEST(Launcher, ADroppedProcessIsKilledAndReaped)
{
    Launcher launcher = start_launcher();
    pid_t pid;
    {
        auto p = Process::spawn({.program = "/bin/sh", .args = {"-c", k_own_pid + "; exec sleep 100"}, .launcher = &launcher});
        ASSERT_TRUE(p) << p.error();
        pid = printed_pid(*p);
        ASSERT_GT(pid, 0);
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
        auto launcher = Launcher::start(k_launcher);
        auto p = launcher ? Process::spawn({.program = "/bin/sh",
                                            .args = {"-c", k_own_pid + "; exec sleep 100"},
                                            .launcher = &*launcher})
                          : Result<Process>(fail(launcher.error()));
        const pid_t pid = p ? printed_pid(*p) : -1;
        (void)!::write(pids[1], &pid, sizeof pid);
        ::_exit(0); // no destructors: the launcher only sees its socket close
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

// Whatever a program leaves running, in its own group, a new session or
// through a double fork, outlives it only until its end is asked for.
TEST(Launcher, LeftoverChildrenOfAFinishedProgramAreEndedWithIt)
{
    Launcher launcher = start_launcher();
    // Each leftover prints its own pid, then becomes a sleep with its streams closed.
    const std::string leftover = k_own_pid + "; exec sleep 100 >/dev/null 2>&1";
    auto p = Process::spawn({.program = "/bin/sh",
                             .args = {"-c", "(" + leftover + ") & setsid sh -c '" + leftover + "' & sh -c '(" +
                                                leftover + ") &'; echo done"},
                             .launcher = &launcher});
    ASSERT_TRUE(p) << p.error();
    auto w = p->wait();
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(w->end, WaitEnd::Finished);
    std::istringstream lines(w->out);
    std::vector<pid_t> left;
    for (std::string line; std::getline(lines, line);)
        if (line != "done")
            left.push_back(static_cast<pid_t>(std::stol(line)));
    ASSERT_EQ(left.size(), 3u) << w->out;
    for (pid_t pid : left)
        EXPECT_TRUE(running(pid)) << pid;
    auto reaped = p->kill_and_reap();
    ASSERT_TRUE(reaped) << reaped.error();
    EXPECT_TRUE(reaped->status.success());
    for (pid_t pid : left)
        EXPECT_FALSE(process_exists(pid)) << pid; // killed and reaped before the answer
    EXPECT_TRUE(launcher.running());
}

TEST(Launcher, OutputPastTheLimitStopsTheWait)
{
    Launcher launcher = start_launcher();
    auto p = Process::spawn({.program = "yes", .launcher = &launcher});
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

// Runs `work` on a thread whose stack is `bytes` long.
template <class Work>
void on_stack_of(std::size_t bytes, Work work)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t thread;
    ASSERT_EQ(::pthread_create(
                  &thread, &attr,
                  [](void* data) -> void* {
                      (*static_cast<Work*>(data))();
                      return nullptr;
                  },
                  &work),
              0);
    pthread_attr_destroy(&attr);
    ::pthread_join(thread, nullptr);
}

// The processor time of a tree is read from every process of it, however
// deep or wide, on a small stack: a walk that took stack per level
// overflowed the program's own at 1,600 levels. The last process made has
// worked, and the figure is the sum of what /proc tells of each.
TEST(Process, TheProcessorTimeOfADeepOrWideTreeCountsEveryProcess)
{
    const auto folder = std::filesystem::temp_directory_path() / ("veltrin-tree-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto stand_in = stand_in_copy(folder);
    Launcher launcher = start_launcher();
    for (const auto& [shape, count] : {std::pair{"deep", "1000"}, std::pair{"wide", "6000"}}) {
        SCOPED_TRACE(shape);
        auto p = Process::spawn({.program = stand_in.string(), .args = {shape, count}, .launcher = &launcher});
        ASSERT_TRUE(p) << p.error();
        std::string out;
        for (int waits = 0; waits < 1200 && out.find("ready") == std::string::npos; ++waits) {
            auto w = p->wait({.deadline = std::chrono::steady_clock::now() + 100ms});
            ASSERT_TRUE(w) << w.error();
            out += w->out;
        }
        ASSERT_EQ(out, "ready\n");
        const auto members = processes_of(stand_in);
        EXPECT_EQ(members.size(), std::stoul(count) + 1);
        unsigned long long ticks = 0;
        for (const pid_t pid : members) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            const auto fields = stat_fields(line);
            for (int field : {11, 12, 13, 14}) // utime, stime, cutime, cstime
                ticks += std::stoull(fields.at(static_cast<std::size_t>(field)));
        }
        const auto hz = static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK));
        EXPECT_GE(ticks * 1000 / hz, 150u);
        std::uint64_t watched = 0;
        on_stack_of(256 << 10, [&] { watched = p->tree_cpu_ms(); });
        EXPECT_EQ(watched, ticks * 1000 / hz);
        ASSERT_TRUE(p->kill_and_reap());
        EXPECT_EQ(processes_of(stand_in), std::vector<pid_t>{});
    }
    std::filesystem::remove_all(folder);
}

// A check that takes longer than the time between checks (a walk of a tree
// of thousands) holds neither the deadline nor the output limit: the wait
// still reads, and ends for them as it would without the check.
TEST(Process, ACheckSlowerThanItsSpacingHoldsNeitherTheDeadlineNorTheLimit)
{
    struct Case {
        const char* script;
        bool deadline; // of a second
        std::size_t limit;
        WaitEnd end;
    };
    const Case cases[] = {
        {"sleep 30", true, SIZE_MAX, WaitEnd::DeadlinePassed},
        {"while :; do echo 0123456789; sleep 0.05; done", false, 200, WaitEnd::OutputLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        auto p = Process::spawn(shell(c.script));
        ASSERT_TRUE(p) << p.error();
        int checks = 0;
        const auto started = std::chrono::steady_clock::now();
        // Past 200 checks (10 s) the check ends the wait itself, so that a
        // starved wait fails here instead of running on.
        auto w = p->wait({.deadline = c.deadline ? std::optional(std::chrono::steady_clock::now() + 1s) : std::nullopt,
                          .output_limit = c.limit,
                          .stop_when = [&] {
                              std::this_thread::sleep_for(50ms);
                              return ++checks > 200;
                          },
                          .check_every = 10ms});
        ASSERT_TRUE(w) << w.error();
        EXPECT_EQ(w->end, c.end) << checks << " checks";
        EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
        ASSERT_TRUE(p->kill_and_reap());
    }
}

// The program gets the environment whole, however many entries it holds
// (more than a start request's words), with the request's entries or without.
TEST(Launcher, AProgramGetsAnEnvironmentOfThousandsOfEntries)
{
    for (int i = 0; i < 2000; ++i)
        ::setenv(("VELTRIN_MANY_" + std::to_string(i)).c_str(), std::to_string(i).c_str(), 1);
    Launcher launcher = start_launcher();
    for (const std::vector<std::string>& given : {std::vector<std::string>{}, std::vector<std::string>{"GIVEN=yes"}}) {
        SCOPED_TRACE(given.size());
        auto p = Process::spawn({.program = "/bin/sh",
                                 .args = {"-c", "env | grep -c '^VELTRIN_MANY_'; printf '%s %s' \"$VELTRIN_MANY_1999\" "
                                                "\"${GIVEN-none}\""},
                                 .env = given,
                                 .launcher = &launcher});
        ASSERT_TRUE(p) << p.error();
        auto out = p->wait();
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(out->end, WaitEnd::Finished) << out->start_error;
        EXPECT_EQ(out->out, std::string("2000\n1999 ") + (given.empty() ? "none" : "yes"));
        ASSERT_TRUE(p->kill_and_reap());
    }
    for (int i = 0; i < 2000; ++i)
        ::unsetenv(("VELTRIN_MANY_" + std::to_string(i)).c_str());
}

TEST(Launcher, MemoryIsTheProgramsOwnNotTheStarters)
{
    // This process holds 200 MB; a direct child's figure would include it.
    std::vector<char> ballast(200u << 20);
    for (std::size_t i = 0; i < ballast.size(); i += 4096)
        ballast[i] = 1;
    Launcher launcher = start_launcher();
    auto p = Process::spawn({.program = "/bin/true", .launcher = &launcher});
    ASSERT_TRUE(p) << p.error();
    auto w = p->wait();
    ASSERT_TRUE(w) << w.error();
    EXPECT_GT(w->max_rss_kb, 0u);
    EXPECT_LT(w->max_rss_kb, 10u * 1024);
    EXPECT_EQ(ballast[4096], 1);
}

TEST(Launcher, ServesProgramsOneAfterAnotherEachWithItsOwnStatusAndPeak)
{
    Launcher launcher = start_launcher();
    // The program's parent is its keeper, the launcher's child; in a
    // namespace that is its init, pid 1 there.
    const std::string parent = in_namespaces() ? "1\n" : std::to_string(launcher_pid()) + "\n";
    const std::string keeper = in_namespaces() ? "echo $PPID" : "cut -d' ' -f4 /proc/$PPID/stat";
    struct Case {
        std::string script;
        std::string status;
        std::string out;
        std::uint64_t min_kb, max_kb;
    };
    // A shell holding a 40 MB text between two that hold almost nothing: each
    // peak is its own program's, not the one before it nor the launcher's.
    const Case cases[] = {
        {keeper, "exit code: 0", parent, 1, 10 * 1024},
        {"x=$(head -c 40000000 /dev/zero | tr '\\0' a); echo ${#x}; exit 3", "exit code: 3", "40000000\n", 40 * 1024,
         400 * 1024},
        {keeper + "; kill -TERM $$", "signal: 15 (SIGTERM)", parent, 1, 10 * 1024},
        {keeper + " >&2", "exit code: 0", "", 1, 10 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto w = run_served(launcher, c.script);
        ASSERT_TRUE(w) << w.error();
        EXPECT_EQ(w->end, WaitEnd::Finished);
        EXPECT_EQ(exit_status_text(w->status), c.status);
        EXPECT_EQ(w->out, c.out);
        EXPECT_GE(w->max_rss_kb, c.min_kb);
        EXPECT_LE(w->max_rss_kb, c.max_kb);
    }
    EXPECT_TRUE(launcher.running());
}

TEST(Launcher, AProgramEndedEarlyLeavesTheLauncherServingTheNext)
{
    Launcher launcher = start_launcher();
    enum class End { KilledAfterDeadline, Dropped };
    for (End end : {End::KilledAfterDeadline, End::Dropped}) {
        pid_t pid = -1;
        {
            auto p = Process::spawn({.program = "/bin/sh",
                                     .args = {"-c", k_own_pid + "; sleep 100 & sleep 100 & while :; do :; done"},
                                     .launcher = &launcher});
            ASSERT_TRUE(p) << p.error();
            pid = printed_pid(*p);
            ASSERT_GT(pid, 0);
            if (end == End::KilledAfterDeadline)
                expect_killed_after_deadline(*p);
        }
        EXPECT_FALSE(process_exists(pid));
        EXPECT_TRUE(group_ends(pid)); // killed, and reaped by the launcher

        auto next = run_served(launcher, "echo next");
        ASSERT_TRUE(next) << next.error();
        EXPECT_EQ(next->end, WaitEnd::Finished);
        EXPECT_EQ(next->out, "next\n");
        EXPECT_TRUE(next->status.success());
    }
}

TEST(Launcher, AnOrphanOfOneProgramIsEndedWithoutTakingTheNextProgramsStatus)
{
    Launcher launcher = start_launcher();
    pid_t orphan = -1;
    {
        // A new session escapes the group; the child prints its pid once it
        // leads that session, and its parent has ended when the streams close.
        auto first = Process::spawn({.program = "/bin/sh",
                                     .args = {"-c", "setsid sh -c '" + k_own_pid + "; exec sleep 100 >/dev/null 2>&1' &"},
                                     .launcher = &launcher});
        ASSERT_TRUE(first) << first.error();
        auto w = first->wait();
        ASSERT_TRUE(w) << w.error();
        ASSERT_EQ(w->end, WaitEnd::Finished);
        orphan = static_cast<pid_t>(std::stol(w->out));
        EXPECT_TRUE(kept_by_the_launcher(orphan)) << parent_of(orphan);
    }
    EXPECT_FALSE(process_exists(orphan)); // dropping the first ended it

    auto second = run_served(launcher, "exit 4");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->end, WaitEnd::Finished);
    EXPECT_EQ(exit_status_text(second->status), "exit code: 4");
    EXPECT_GT(second->max_rss_kb, 0u);
}

// A launcher killed from outside takes its whole run with it, a child that
// leads a session of its own too, though nothing waits for the run then.
TEST(Launcher, ALauncherKilledMidRunTakesEveryProcessOfItsRunWithIt)
{
    Launcher launcher = start_launcher();
    auto p = Process::spawn({.program = "/bin/sh",
                             .args = {"-c", k_own_pid + "; setsid sh -c '" + k_own_pid +
                                                "; exec sleep 100 >/dev/null 2>&1' & exec sleep 100"},
                             .launcher = &launcher});
    ASSERT_TRUE(p) << p.error();
    const auto pids = printed_pids(*p, 2);
    ASSERT_EQ(pids.size(), 2u);
    const pid_t program = pids[0], child = pids[1];
    ASSERT_TRUE(running(child));
    ASSERT_TRUE(running(program));

    ASSERT_NO_FATAL_FAILURE(expect_the_wait_ended_by_the_launchers_death(*p));
    EXPECT_TRUE(stops_running(program));
    EXPECT_TRUE(stops_running(child));
}

TEST(Launcher, ALauncherThatDiesMidRunIsAnErrorNotAHang)
{
    Launcher launcher = start_launcher();
    auto p = Process::spawn({.program = "/bin/sh", .args = {"-c", k_own_pid + "; exec sleep 100"}, .launcher = &launcher});
    ASSERT_TRUE(p) << p.error();
    const pid_t pid = printed_pid(*p);
    ASSERT_GT(pid, 0);
    ASSERT_NO_FATAL_FAILURE(expect_the_wait_ended_by_the_launchers_death(*p));
    EXPECT_TRUE(stops_running(pid)); // the program went with it

    EXPECT_FALSE(launcher.running());
    auto again = Process::spawn({.program = "/bin/true", .launcher = &launcher});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), k_killed_launcher);
}

// Each run numbers its processes from a point of its own, as a plain start
// gives pids that differ from one run to the next: a program seeded with its
// pid must not see the same one every time.
TEST(Launcher, EachRunGivesItsProgramsFreshPids)
{
    std::set<std::string> seen;
    for (int run = 0; run < 3; ++run) {
        Launcher launcher = start_launcher();
        auto w = run_served(launcher, "echo $$");
        ASSERT_TRUE(w) << w.error();
        EXPECT_EQ(w->end, WaitEnd::Finished);
        seen.insert(w->out);
    }
    EXPECT_GT(seen.size(), 1u) << *seen.begin();
}

// A launcher that does not end when its service ends (stopped here; in a
// namespace a member stuck in the kernel holds its init's exit the same way)
// does not hold the run that drops it: past the bound it is killed, and a
// launcher that does not end even then is left, not waited for.
TEST(Launcher, ALauncherThatDoesNotEndHoldsItsDropOnlyForItsBound)
{
    auto launcher = std::make_unique<Launcher>(start_launcher());
    const pid_t pid = launcher_pid();
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    auto dropped = std::async(std::launch::async, [&] { launcher.reset(); });
    if (dropped.wait_for(60s) != std::future_status::ready) {
        ::kill(pid, SIGKILL);
        ::kill(pid, SIGCONT);
        dropped.wait();
        FAIL() << "dropping a stopped launcher waited for it";
    }
    EXPECT_FALSE(process_exists(pid)) << "the launcher was not reaped";
}

// What the signal handlers end is held in a table that grows with what this
// process started, well past any fixed count of launchers: every one of 300
// direct children, each leading a group, ends with the program's SIGTERM.
TEST(RunGuard, ASignalEndsEveryChildThisProcessStarted)
{
    constexpr int k_children = 300;
    int pids[2];
    ASSERT_EQ(::pipe(pids), 0);
    const pid_t starter = ::fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        ::close(pids[0]);
        end_runs_on_signals();
        std::vector<Process> children;
        for (int i = 0; i < k_children; ++i) {
            auto p = Process::spawn({.program = "sleep", .args = {"100"}, .stdin_mode = Stdin::Null,
                                     .capture = Capture::No, .group = i % 2 ? Group::Own : Group::Inherit});
            if (!p)
                ::_exit(2);
            children.push_back(std::move(*p));
        }
        for (const pid_t pid : own_children())
            if (::write(pids[1], &pid, sizeof pid) != sizeof pid)
                ::_exit(3);
        ::close(pids[1]);
        ::raise(SIGTERM);
        ::_exit(4);
    }
    ::close(pids[1]);
    std::vector<pid_t> started;
    for (pid_t pid; ::read(pids[0], &pid, sizeof pid) == sizeof pid;)
        started.push_back(pid);
    ::close(pids[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(starter, &status, 0), starter);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    ASSERT_EQ(started.size(), static_cast<std::size_t>(k_children));
    int left = 0;
    for (pid_t pid : started)
        left += stops_running(pid) ? 0 : 1;
    EXPECT_EQ(left, 0);
}

// The reaper takes only what came to this process as an orphan: a child that
// this process (or a library in it) started and waits for by its pid is left
// for that wait, however late it comes.
TEST(RunGuard, TheReaperLeavesAChildItDidNotAdopt)
{
    end_runs_on_signals();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(7);
    // Three of the reaper's rounds.
    std::this_thread::sleep_for(1600ms);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WNOHANG), child) << std::strerror(errno);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
}

// Root without CAP_SYS_ADMIN (a typical container) cannot make a PID
// namespace directly, but a user namespace like any user, and so one there.
TEST(Namespaces, RootWithoutCapSysAdminStillRunsInANamespace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    if (!in_namespaces())
        GTEST_SKIP() << "PID namespaces are refused here";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // From the bounding set too, so that the launcher's exec as root does not bring it back.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (::prctl(PR_CAPBSET_DROP, CAP_SYS_ADMIN, 0, 0, 0) != 0 || ::syscall(SYS_capget, &header, data) != 0)
            ::_exit(2);
        auto& word = data[CAP_TO_INDEX(CAP_SYS_ADMIN)];
        word.effective &= ~CAP_TO_MASK(CAP_SYS_ADMIN);
        word.permitted &= ~CAP_TO_MASK(CAP_SYS_ADMIN);
        word.inheritable &= ~CAP_TO_MASK(CAP_SYS_ADMIN);
        if (::syscall(SYS_capset, &header, data) != 0 || ::unshare(CLONE_NEWPID) == 0 || errno != EPERM)
            ::_exit(3);
        auto launcher = Launcher::start(k_launcher);
        if (!launcher)
            ::_exit(4);
        auto w = run_served(*launcher, "grep NSpid /proc/self/status");
        if (!w || w->end != WaitEnd::Finished)
            ::_exit(5);
        // Two numbers: ours, and the namespace's own.
        std::istringstream words(w->out);
        std::string label, outer, inner, more;
        words >> label >> outer >> inner;
        ::_exit(!inner.empty() && !(words >> more) ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: dropping the capability failed, 3: it was still there, 4: no launcher, "
                                         "5: no run, 6: no namespace";
}

} // namespace
