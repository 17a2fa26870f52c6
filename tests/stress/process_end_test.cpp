// Everything a run starts, the compiler and the programs with all their
// descendants, is gone when its reply arrives, whatever groups or sessions
// they made; and every byte they write before the streams close is judged.
#include <cerrno>
#include <csignal>
#include <fstream>
#include <thread>

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "stress_support.hpp"

namespace {

using namespace std::chrono_literals;

std::vector<pid_t> pids_in(const std::filesystem::path& file)
{
    std::vector<pid_t> pids;
    std::ifstream in(file);
    for (long pid; in >> pid;)
        pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

std::string leaves_children(const std::filesystem::path& pids)
{
    return fixture("../process_end/leaves_children.cpp", "@PIDS@", pids.string());
}

// A compiler that leaves a spinning child in a new session, then compiles.
std::filesystem::path compiler_leaving_a_child(const TempDir& temp, const std::filesystem::path& pids)
{
    const auto script = temp.path / "cc.sh";
    std::ofstream(script) << "#!/bin/sh\nsetsid sh -c 'echo $$ >> " << pids.string()
                          << "; exec >/dev/null 2>&1 </dev/null; while :; do :; done' &\nexec g++ \"$@\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

// The limit is generous: under a loaded machine an AC scenario must not pass it.
TEST(RunEnd, NothingARunStartedOutlivesTheJudgesReply)
{
    TempDir temp;
    const auto pids = temp.path / "pids";
    std::vector<TestCaseInput> cases;
    for (std::uint64_t n = 1; n <= 8; ++n)
        cases.push_back({.id = n, .input = std::to_string(n), .expectedOutput = "ok"});
    auto r = compile_and_judge(leaves_children(pids), cases, compiler_leaving_a_child(temp, pids).string(),
                               std::nullopt, 3000, temp.setup());
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->testcases.size(), 8u) << r->compilerOutput;
    const char* verdicts[] = {"AC", "AC", "AC", "AC", "TLE", "TLE", "TLE", "TLE"};
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(r->testcases[i].verdict, verdicts[i]) << "scenario " << i + 1 << ": " << r->testcases[i].actualOutput;
    // Printed by a child after the program had ended.
    EXPECT_EQ(r->testcases[3].actualOutput, "ok\n");
    EXPECT_GE(r->testcases[3].timeMs, 100u);

    const auto left = pids_in(pids);
    EXPECT_EQ(left.size(), 8u); // the compiler's child and seven of the program's
    for (pid_t pid : left)
        EXPECT_TRUE(gone(pid)) << pid;
}

TEST(RunEnd, NothingAStressRoundStartedOutlivesTheReply)
{
    TempDir temp;
    const auto pids = temp.path / "pids";
    const auto counter = temp.path / "counter";
    // Rounds 1 to 4 leave children behind (round 4's prints late); round 5 spins.
    auto r = run_stress_test(leaves_children(pids), "#include <cstdio>\nint main() { std::puts(\"ok\"); }\n",
                             fixture("counter_gen.cpp", "@COUNTER@", counter.string()), 9, 3000,
                             compiler_leaving_a_child(temp, pids).string(), std::nullopt, stress_setup(temp));
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->isCompilationError) << r->compilerOutput;
    EXPECT_EQ(r->passedRounds, 4u);
    ASSERT_TRUE(r->failedRound);
    EXPECT_EQ(r->failedRound->round, 5u);
    EXPECT_EQ(r->failedRound->errorMsg, "待测代码运行异常 / 超时: Time Limit Exceeded");

    const auto left = pids_in(pids);
    EXPECT_EQ(left.size(), 7u); // one for each of the three compiles, four of the solution's
    for (pid_t pid : left)
        EXPECT_TRUE(gone(pid)) << pid;
}

// Processes of the real user id, the caller excluded.
int processes_of(uid_t uid)
{
    int count = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const auto name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(::getpid()))
            continue;
        struct stat st;
        if (::stat(e.path().c_str(), &st) == 0 && st.st_uid == uid)
            ++count;
    }
    return count;
}

// The scenario runs in a child as an unprivileged user under a process limit
// of its own, since a root process is not bound by one; the exit code tells
// how it went.
enum Scenario { Passed = 0, RunFailed = 10, NotTimedOut = 11, LeftSome = 12, Unusable = 13, NoUser = 14 };

[[noreturn]] void fork_loop_scenario(const TempDir& temp, uid_t user, gid_t group)
{
    if (::chown(temp.path.c_str(), user, group) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 ||
        ::setuid(user) != 0)
        ::_exit(NoUser);
    const int before = processes_of(user);
    const rlimit limit{.rlim_cur = static_cast<rlim_t>(before + 48), .rlim_max = static_cast<rlim_t>(before + 48)};
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0)
        ::_exit(NoUser);
    auto r = compile_and_judge(fixture("../process_end/fork_loop.cpp"), {{.id = 1, .input = "", .expectedOutput = ""}},
                               std::nullopt, std::nullopt, 1000, temp.setup());
    if (!r || r->testcases.size() != 1)
        ::_exit(RunFailed);
    if (r->testcases[0].verdict != "TLE")
        ::_exit(NotTimedOut);
    if (processes_of(user) > before)
        ::_exit(LeftSome);
    auto usable = run_captured({.program = "/bin/echo", .args = {"fine"}});
    ::_exit(usable && usable->out == "fine\n" ? Passed : Unusable);
}

TEST(RunEnd, AForkLoopIsEndedAndTheMachineStaysUsable)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the fork loop as user nobody under a process limit of its own";
    TempDir temp;
    const uid_t nobody = 65534;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        fork_loop_scenario(temp, nobody, nobody);
    int status = 0;
    pid_t waited = 0;
    for (int i = 0; i < 2400 && waited == 0; ++i) {
        waited = ::waitpid(child, &status, WNOHANG);
        if (waited == 0)
            std::this_thread::sleep_for(100ms);
    }
    if (waited == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the scenario did not end within four minutes";
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), Passed) << "10: the run failed, 11: not TLE, 12: processes left, 13: no new "
                                              "process could start, 14: could not become nobody";
}

} // namespace
