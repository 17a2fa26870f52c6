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

#include "own_user.hpp"
#include "reachable_copy.hpp"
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
    std::ofstream(script) << "#!/bin/sh\nsetsid sh -c 'read p _ </proc/self/stat; echo $p >> " << pids.string()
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

// The scenario runs in a child as an unprivileged user under a process limit
// of its own, since a root process is not bound by one; the exit code tells
// how it went.
enum Scenario { Passed = 0, RunFailed = 10, NotTimedOut = 11, LeftSome = 12, Unusable = 13, NoUser = 14 };

constexpr rlim_t k_fork_loop_limit = 3000;

[[noreturn]] void fork_loop_scenario(const TempDir& temp, uid_t user, const std::string& source,
                                     const std::filesystem::path& launcher)
{
    if (::chown(temp.path.c_str(), user, user) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 ||
        ::setuid(user) != 0)
        ::_exit(NoUser);
    const rlimit limit{.rlim_cur = k_fork_loop_limit, .rlim_max = k_fork_loop_limit};
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0)
        ::_exit(NoUser);
    JudgeSetup setup = temp.setup();
    setup.launcher = launcher;
    auto r = compile_and_judge(source, {{.id = 1, .input = "", .expectedOutput = ""}}, std::nullopt, std::nullopt,
                               1000, setup);
    if (!r || r->testcases.size() != 1)
        ::_exit(RunFailed);
    if (r->testcases[0].verdict != "TLE")
        ::_exit(NotTimedOut);
    if (processes_of(user) > 0)
        ::_exit(LeftSome);
    auto usable = run_captured({.program = "/bin/echo", .args = {"fine"}});
    ::_exit(usable && usable->out == "fine\n" ? Passed : Unusable);
}

TEST(RunEndAsAUser, AForkLoopIsEndedAndTheMachineStaysUsable)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the fork loop as a user of its own under a process limit";
    TempDir temp;
    const uid_t user = unused_uid();
    // Read here: the user may not reach this clone's files.
    const std::string source = fixture("../process_end/fork_loop.cpp");
    const ReachableCopy programs({k_launcher});
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        fork_loop_scenario(temp, user, source, programs / k_launcher.filename());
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
                                              "process could start, 14: could not become the user";
}

// A program that kills its parent, alone or after setsid, with a child in
// its group and one in a new session: it never reaches the launcher, so its
// run is judged on what it does, and nothing it started outlives the reply.
TEST(RunEnd, AProgramThatKillsItsParentIsJudgedAndLeavesNothing)
{
    TempDir temp;
    const auto pids = temp.path / "pids";
    const std::string source = R"(#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
static void spin() {
    char self[32] = {};
    (void)!readlink("/proc/self", self, sizeof self - 1);
    int file = open("@PIDS@", O_WRONLY | O_CREAT | O_APPEND, 0644);
    dprintf(file, "%s\n", self);
    close(file);
    for (int fd = 0; fd < 3; ++fd) close(fd);
    for (;;) pause();
}
int main() {
    int own_session = 0;
    if (std::scanf("%d", &own_session) != 1) return 2;
    if (own_session) setsid();
    if (fork() == 0) spin();
    if (fork() == 0) { setsid(); spin(); }
    kill(getppid(), SIGKILL);
    std::puts("ok");
})";
    std::vector<TestCaseInput> cases;
    for (std::uint64_t n = 1; n <= 50; ++n)
        cases.push_back({.id = n, .input = std::to_string(n % 2), .expectedOutput = "ok"});
    auto program = source;
    program.replace(program.find("@PIDS@"), 6, pids.string());
    auto r = compile_and_judge(program, cases, std::nullopt, std::nullopt, 10000, temp.setup());
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->testcases.size(), 50u) << r->compilerOutput;
    for (const auto& c : r->testcases)
        EXPECT_EQ(c.verdict, "AC") << c.id << ": " << c.errorMessage.value_or("null");
    const auto left = pids_in(pids);
    EXPECT_EQ(left.size(), 100u);
    for (pid_t pid : left)
        EXPECT_TRUE(gone(pid)) << pid;
}

} // namespace
