/*
 * Drives compile_and_judge from a program's source to its verdicts, then checks the result fields,
 * the files left on disk and the processes left running. One parameterised test reads its programs
 * and expected answers from the fixture folders. The tests after it arrange what needs code to set
 * up: a temporary directory in a bad state, a compiler or launcher that cannot start, two runs at
 * once, a launcher killed midway. Each test judges under a TempDir of its own, where the work
 * folder is mird_ide_runner, so the file counts start from nothing and hold exactly.
 */
#include <csignal>
#include <functional>
#include <set>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "records/arg_reader.hpp"
#include "runner/work_dir.hpp"
#include "test_support.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Each entry of the folder becomes one test. Directory iteration has no defined order, so the
// names are sorted to keep the order of the tests the same from run to run.
std::vector<std::string> fixture_names()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(k_fixtures / "judge"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The parameter is a bare folder name, which the test joins to the fixture path and which also
// ends the test's name.
class JudgeFixture : public ::testing::TestWithParam<std::string> {};

// Each folder holds a program and the runs to judge it by, with what each must answer.
TEST_P(JudgeFixture, AnswersAsTheFixtureSays)
{
    const auto dir = k_fixtures / "judge" / GetParam();
    const auto source = read_text(dir / "solution.cpp");
    // The spec is const, and the const operator[] of nlohmann::json must not be given a missing
    // key. That is why each optional key is asked for with contains() first, while testcases,
    // expect, overallVerdict and verdicts must be in each run, verdicts even when it is an empty
    // list.
    const auto spec = json::parse(read_text(dir / "case.json"));
    for (std::size_t n = 0; n < spec["runs"].size(); ++n) {
        SCOPED_TRACE("run " + std::to_string(n + 1));
        const auto& run = spec["runs"][n];
        const auto& expect = run["expect"];
        auto cases = parse_test_case_input_value(run["testcases"]);
        ASSERT_TRUE(cases) << cases.error();
        // A fixture without flags or timeLimitMs passes nullopt, not a value chosen here, so the
        // judge's own defaults are under test. For the time limit the checks below take that
        // default to be 1000 ms.
        std::optional<std::vector<std::string>> flags;
        if (run.contains("flags"))
            flags = run["flags"].get<std::vector<std::string>>();
        std::optional<std::uint64_t> limit;
        if (run.contains("timeLimitMs"))
            limit = run["timeLimitMs"].get<std::uint64_t>();

        TempDir temp;
        auto result = compile_and_judge(source, *cases, std::nullopt, flags, limit, temp.setup());
        ASSERT_TRUE(result) << result.error();
        const auto verdicts = expect["verdicts"].get<std::vector<std::string>>();
        EXPECT_EQ(result->overallVerdict, expect["overallVerdict"]) << result->compilerOutput;
        // These two flags follow from the overall verdict alone, so a fixture does not state them:
        // AC sets success, CE sets isCompilationError, and WA, for one, sets neither.
        EXPECT_EQ(result->success, result->overallVerdict == "AC");
        EXPECT_EQ(result->isCompilationError, result->overallVerdict == "CE");
        if (expect.contains("compilerOutputHas")) {
            EXPECT_NE(result->compilerOutput.find(expect["compilerOutputHas"].get<std::string>()), std::string::npos)
                << result->compilerOutput;
        }
        // Must stop the test on a mismatch: the loop below uses one index for the verdicts, the
        // results and the cases.
        ASSERT_EQ(result->testcases.size(), verdicts.size());

        // Builds a lower bound for totalTimeMs. With one case of 5 ms and one past a limit of 1000
        // ms the sum is 1005, and the total may be more but not less.
        std::uint64_t measured_ms = 0;
        bool reached_wait = false;
        for (std::size_t i = 0; i < verdicts.size(); ++i) {
            SCOPED_TRACE("case " + std::to_string(i + 1));
            const auto& r = result->testcases[i];
            EXPECT_EQ(r.id, (*cases)[i].id);
            EXPECT_EQ(r.input, (*cases)[i].input);
            EXPECT_EQ(r.expectedOutput, (*cases)[i].expectedOutput);
            EXPECT_EQ(r.verdict, verdicts[i]) << r.actualOutput << " / " << r.errorMessage.value_or("null");
            // The optional lists run parallel to verdicts, one entry a case. Here a JSON null
            // means the case must have no message at all, which differs from an empty one.
            if (expect.contains("errorMessages")) {
                const auto& m = expect["errorMessages"][i];
                EXPECT_EQ(r.errorMessage, m.is_null() ? std::nullopt : std::optional(m.get<std::string>()));
            }
            if (expect.contains("errorStarts")) {
                EXPECT_TRUE(r.errorMessage && r.errorMessage->starts_with(expect["errorStarts"][i].get<std::string>()))
                    << r.errorMessage.value_or("null");
            }
            if (expect.contains("actualOutputs")) {
                EXPECT_EQ(r.actualOutput, expect["actualOutputs"][i].get<std::string>());
            }
            // A wrong answer carries no message even though the case failed; verdicts other than
            // AC and WA must explain themselves.
            EXPECT_EQ(r.errorMessage.has_value(), r.verdict != "AC" && r.verdict != "WA");
            // The message speaks of 64 MiB, but the result keeps at most 64 * 1024 = 65536 bytes
            // of that output, and not none. An absent message compares unequal to the text, so
            // this is skipped for it.
            if (r.errorMessage == "Output Limit Exceeded (more than 64 MiB)") {
                EXPECT_GT(r.actualOutput.size(), 0u);
                EXPECT_LE(r.actualOutput.size(), 64u * 1024);
            }

            const bool failed_start = r.errorMessage && r.errorMessage->starts_with("Failed to spawn process: ");
            // A case past its limit reports the limit itself as its time, with no memory and no
            // output, whatever was measured. With no limit in the fixture, timeMs must be exactly
            // 1000.
            if (r.verdict == "TLE") {
                EXPECT_EQ(r.timeMs, limit.value_or(1000));
                EXPECT_EQ(r.memoryKb, 0u);
                EXPECT_TRUE(r.actualOutput.empty());
            } else if (failed_start) {
                EXPECT_EQ(r.timeMs, 0u);
                EXPECT_EQ(r.memoryKb, 0u);
            } else {
                EXPECT_GT(r.memoryKb, 0u);
                EXPECT_LE(r.memoryKb, result->maxMemoryKb);
                measured_ms += r.timeMs;
            }
            if (r.verdict == "TLE")
                measured_ms += limit.value_or(1000); // its measured time is at least the limit
            // Turns true at the first case whose program did start, and stays so. A case past its
            // deadline counts as started.
            reached_wait = reached_wait || !failed_start;
        }
        EXPECT_GE(result->totalTimeMs, measured_ms);
        // When no program started, which includes a run with no cases, both totals must be exactly
        // zero. Otherwise the peak must be above zero even if each case ran out of time and shows
        // memoryKb 0, so the maximum cannot be taken from the cases' own figures.
        if (!reached_wait) {
            EXPECT_EQ(result->totalTimeMs, 0u);
            EXPECT_EQ(result->maxMemoryKb, 0u);
        } else {
            EXPECT_GT(result->maxMemoryKb, 0u);
        }
    }
}

// The folder name becomes the end of the test name, as in
// Judge/JudgeFixture.AnswersAsTheFixtureSays/accepted. GoogleTest takes only letters, digits and
// underscores there, so a new fixture folder must be named within that set.
INSTANTIATE_TEST_SUITE_P(Judge, JudgeFixture, ::testing::ValuesIn(fixture_names()),
                         [](const auto& info) { return info.param; });

TEST(Judge, KeepsItsFilesInAPrivateWorkFolder)
{
    TempDir temp;
    const std::vector<TestCaseInput> cases = {{.id = 1, .input = "1 2", .expectedOutput = "3"}};
    auto ok = compile_and_judge(read_text(k_fixtures / "judge/accepted/solution.cpp"), cases, std::nullopt,
                                std::nullopt, 20000, temp.setup());
    ASSERT_TRUE(ok) << ok.error();
    const auto dir = temp.path / "mird_ide_runner";
    ASSERT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    ASSERT_EQ(names.size(), 2u);
    // A UUID in text form has 36 characters, 32 hex digits and 4 hyphens. Its version digit opens
    // the third group, at index 8 + 1 + 4 + 1 = 14. Both files must share the one stem.
    const auto stem = names.begin()->substr(0, 36);
    EXPECT_EQ(names, (std::set<std::string>{stem + ".cpp", stem + ".exe"}));
    EXPECT_EQ(stem[14], '4'); // version 4
    EXPECT_EQ(stem.find_first_not_of("0123456789abcdef-"), std::string::npos);

    // A compilation error removes its source and leaves the folder.
    auto ce = compile_and_judge("int main( {", cases, std::nullopt, std::nullopt, std::nullopt, temp.setup());
    ASSERT_TRUE(ce) << ce.error();
    EXPECT_EQ(ce->overallVerdict, "CE");
    EXPECT_FALSE(ce->success);
    EXPECT_TRUE(ce->testcases.empty());
    EXPECT_EQ(ce->totalTimeMs, 0u);
    EXPECT_EQ(ce->maxMemoryKb, 0u);
    // Still the two files of the first run: the failed compilation added neither a source nor a
    // program.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2);
}

TEST(Judge, RefusesAWorkFolderThatIsALinkOrNotADirectory)
{
    TempDir temp;
    const auto elsewhere = temp.path / "elsewhere";
    // The link's target is a real, empty folder, so a check that followed links would accept it.
    // That it is still empty afterwards shows nothing was written through the link.
    std::filesystem::create_directory(elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, temp.path / "mird_ide_runner");
    auto r = compile_and_judge("int main(){}", {}, std::nullopt, std::nullopt, std::nullopt, temp.setup());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("Failed to create temp dir: '{}' is a symbolic link, not a folder of this "
                                     "user's own",
                                     (temp.path / "mird_ide_runner").string()));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));

    // Needs a second TempDir, since the link already holds the name mird_ide_runner in the first.
    TempDir other;
    std::ofstream(other.path / "mird_ide_runner") << "x";
    auto f = compile_and_judge("int main(){}", {}, std::nullopt, std::nullopt, std::nullopt, other.setup());
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(),
              fmt::format("Failed to create temp dir: '{}' is not a folder", (other.path / "mird_ide_runner").string()));
}

// The temporary directory the work folder sits in is this user's alone: made
// private when missing or open to others (or closed to its owner), refused
// when it is a link, another user's, or a folder every user may write to (the
// shared one given by mistake), with an error that names it and says why.
TEST(Judge, UsesATemporaryDirectoryOnlyWhenItIsThisUsersAlone)
{
    EXPECT_EQ(user_temp_dir().filename(), "veltrin-" + std::to_string(::geteuid()));
    TempDir temp;
    const auto root = temp.path / "veltrin-temp";
    // Judges with no cases, so a success here means only that the directory was accepted and the
    // program compiled.
    const auto judge_in = [&](const std::filesystem::path& dir) {
        return compile_and_judge("int main(){}", {}, std::nullopt, std::nullopt, std::nullopt,
                                 {.temp_dir = dir, .launcher = k_launcher});
    };
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string error; // empty: used, and private
    };
    const std::string named = "Failed to create temp dir: '" + root.string() + "'";
    // Modes are set with chmod after creation because the umask would cut those given at creation.
    // Only root can hand a folder to another user: for anyone else the chown fails, the folder
    // stays this user's, and the last case then expects it to be used.
    const std::vector<Case> cases = {
        {"missing", [] {}, ""},
        {"open to others", [&] { std::filesystem::create_directory(root); ::chmod(root.c_str(), 0755); }, ""},
        {"closed to its owner", [&] { std::filesystem::create_directory(root); ::chmod(root.c_str(), 0); }, ""},
        {"a link", [&] { std::filesystem::create_directory_symlink(temp.path, root); },
         named + " is a symbolic link, not a folder of this user's own"},
        {"writable by all", [&] { std::filesystem::create_directory(root); ::chmod(root.c_str(), 01777); },
         named + " has mode 1777, so every user may write in it; it must be this user's alone (mode 0700)"},
        {"writable by all, no sticky bit", [&] { std::filesystem::create_directory(root); ::chmod(root.c_str(), 0777); },
         named + " has mode 0777, so every user may write in it; it must be this user's alone (mode 0700)"},
        {"another user's", [&] { std::filesystem::create_directory(root); (void)!::chown(root.c_str(), 12345, 12345); },
         ::geteuid() == 0 ? fmt::format("{} belongs to user 12345, not to this user (0)", named) : ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // The cases share one path, so each starts by clearing it. For the link, remove_all
        // deletes the link itself and does not follow it into temp.path.
        std::filesystem::remove_all(root, ignored);
        c.make();
        auto r = judge_in(root);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            struct stat st {};
            // Uses lstat so that a link left in place would show as a link. The mask 07777 also
            // takes in the sticky and set-id bits, so mode 01700 would fail as well.
            ASSERT_EQ(::lstat(root.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
            // A refusal must come before the work folder is made. In the link case this path leads
            // through to temp.path, so a folder made behind the link would be seen too.
            EXPECT_FALSE(std::filesystem::exists(root / "mird_ide_runner"));
        }
    }
}

TEST(Judge, RejectsACompilerThatCannotStartAndKeepsTheSource)
{
    TempDir temp;
    // An empty name is still a value, not nullopt, so it must be tried as given and not replaced
    // by the default compiler.
    for (const std::string compiler : {"", "/nonexistent/g++"}) {
        auto r = compile_and_judge("int main(){}", {}, compiler, std::nullopt, std::nullopt, temp.setup());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Failed to invoke compiler '" + compiler + "': No such file or directory (os error 2)");
    }
    // Adds 1 for each .cpp file. Both attempts leave their source, whereas a source the compiler
    // rejects is removed.
    std::size_t sources = 0;
    for (const auto& e : std::filesystem::directory_iterator(temp.path / "mird_ide_runner"))
        sources += e.path().extension() == ".cpp";
    EXPECT_EQ(sources, 2u);
}

TEST(Judge, ACaseThatCannotStartCountsNoTimeAndNoMemory)
{
    TempDir temp;
    JudgeSetup setup = temp.setup();
    // Names a file that does not exist. The program still compiles, and the failure shows up in
    // the case as RE, not as an error of the whole call.
    setup.launcher = temp.path / "no-launcher";
    auto r = compile_and_judge("int main() {}", {{.id = 4, .input = "x", .expectedOutput = ""}}, std::nullopt,
                               std::nullopt, 20000, setup);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->overallVerdict, "RE");
    EXPECT_FALSE(r->success);
    ASSERT_EQ(r->testcases.size(), 1u);
    EXPECT_EQ(r->testcases[0].errorMessage, "Failed to spawn process: No such file or directory (os error 2)");
    EXPECT_EQ(r->testcases[0].timeMs, 0u);
    EXPECT_EQ(r->testcases[0].memoryKb, 0u);
    EXPECT_EQ(r->testcases[0].actualOutput, "");
    EXPECT_EQ(r->totalTimeMs, 0u);
    EXPECT_EQ(r->maxMemoryKb, 0u);
}

TEST(Judge, TwoRunsAtOnceKeepToTheirOwnFiles)
{
    TempDir temp;
    const std::string program = "#include <cstdio>\nint main(){ std::puts(\"" ;
    // The word is taken by value, so each thread has its own copy. The result goes out by
    // reference, which std::thread passes on only through std::ref.
    auto run = [&](std::string word, Result<RunResult>& out) {
        out = compile_and_judge(program + word + "\"); }", {{.id = 1, .input = "", .expectedOutput = word}},
                                std::nullopt, std::nullopt, 20000, temp.setup());
    };
    // Each thread writes only its own result, and both are read only after the joins. One left
    // unassigned would show the error "not run".
    Result<RunResult> a = fail("not run"), b = fail("not run");
    std::thread ta(run, "first", std::ref(a));
    std::thread tb(run, "second", std::ref(b));
    ta.join();
    tb.join();
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(a->overallVerdict, "AC");
    EXPECT_EQ(b->overallVerdict, "AC");
    // The output ends in a line feed that the expected output lacks, and the verdict is still AC.
    EXPECT_EQ(a->testcases[0].actualOutput, "first\n");
    EXPECT_EQ(b->testcases[0].actualOutput, "second\n");
    // Two runs, each leaving a .cpp and an .exe under a stem of its own; a shared stem would give
    // fewer than 4.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path / "mird_ide_runner"), {}), 4);
}

TEST(Judge, AProgramPastItsDeadlineIsGoneAfterward)
{
    TempDir temp;
    // A program that forks a busy child and waits forever itself, both named
    // after this test process, so that a copy of this test running beside it
    // (another clone's, say) is not counted.
    const std::string name = "vbusy" + std::to_string(::getpid());
    std::string source = R"(#include <unistd.h>
#include <sys/prctl.h>
int main() {
    prctl(PR_SET_NAME, "@NAME@");
    if (fork() == 0) { prctl(PR_SET_NAME, "@NAME@"); for (volatile long i = 0;; ++i) {} }
    for (;;) pause();
})";
    // Fills in both placeholders, 6 characters each. It ends because the name holds no placeholder
    // itself. Linux cuts a process name to 15 characters; "vbusy" and a pid of 7 digits make 12,
    // so the name stays whole.
    for (auto at = source.find("@NAME@"); at != std::string::npos; at = source.find("@NAME@"))
        source.replace(at, 6, name);
    // The program never reads its 1 MB of input, more than a Linux pipe holds by default, so the
    // deadline must also end a run whose input is still waiting to be written.
    auto r = compile_and_judge(source, {{.id = 1, .input = std::string(1 << 20, 'x'), .expectedOutput = ""}},
                               std::nullopt, std::nullopt, 300, temp.setup());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->overallVerdict, "TLE");
    EXPECT_GE(r->totalTimeMs, 300u);
    // Parent and child bear the same name, so this fails if only the parent was killed and the
    // busy child runs on.
    EXPECT_FALSE(process_running(name));
}

// The launchers this process started and still has: they name themselves so.
std::vector<pid_t> own_launchers()
{
    std::vector<pid_t> found;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const auto name = e.path().filename().string();
        // Only the all-digit entries of /proc are processes. The 17 characters are the 16 of the
        // name and the zero byte that ends the first argument, so a longer name with the same
        // start does not match.
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            !read_text(e.path() / "cmdline").starts_with(std::string("veltrin_launcher\0", 17)))
            continue;
        const auto stat = read_text(e.path() / "stat");
        const auto end = stat.rfind(')');
        // The line reads "pid (name) state ppid ...". The name may itself hold a ')', so the last
        // one is sought; in ") S 123" the parent's pid starts 4 characters after it.
        if (end != std::string::npos && std::stol(stat.substr(end + 4)) == ::getpid())
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

TEST(Judge, ALauncherKilledDuringACaseFailsThatCaseOnlyAndTheRunGoesOn)
{
    TempDir temp;
    // A negative first number has the program say so through a FIFO and wait;
    // this test then kills the launcher, which the program itself cannot reach.
    const auto fifo = temp.path / "running";
    // Made before the thread and the program start, as both open it by path.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string source = R"(#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
int main() {
    int a = 0, b = 0;
    if (std::scanf("%d %d", &a, &b) != 2) return 1;
    if (a < 0) { int fd = open("@FIFO@", O_WRONLY); (void)!write(fd, "x", 1); close(fd); pause(); }
    std::printf("%d\n", a + b);
})";
    std::string program = source;
    program.replace(program.find("@FIFO@"), 6, fifo.string());
    std::thread killer([&] {
        // O_NONBLOCK lets the open return with no writer yet; a plain read-only open would hang if
        // the program never got that far. O_CLOEXEC keeps the descriptor out of the programs this
        // process starts.
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        pollfd ready{fd, POLLIN, 0};
        char byte;
        // Bounded: a judge that failed before the case must not hold this test.
        for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
            // Only the second case has a negative first number, so the byte arrives while that
            // case is running. Waiting in steps of 100 ms lets the loop notice its own deadline.
            if (::poll(&ready, 1, 100) > 0 && ::read(fd, &byte, 1) == 1) {
                for (pid_t launcher : own_launchers())
                    ::kill(launcher, SIGKILL);
                // Leaves after one round of kills, so a launcher started for the third case is not
                // hit.
                break;
            }
        }
        ::close(fd);
    });
    auto r = compile_and_judge(program,
                               {{.id = 1, .input = "1 2", .expectedOutput = "3"},
                                {.id = 2, .input = "-1 0", .expectedOutput = ""},
                                {.id = 3, .input = "4 5", .expectedOutput = "9"}},
                               std::nullopt, std::nullopt, 60000, temp.setup());
    // Joined before the first ASSERT, because a failed one returns from the test, and destroying a
    // thread not yet joined ends the process.
    killer.join();
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->testcases.size(), 3u);
    EXPECT_EQ(r->testcases[0].verdict, "AC");
    EXPECT_EQ(r->testcases[1].verdict, "RE");
    EXPECT_EQ(r->testcases[1].errorMessage, "the launcher ended unexpectedly (signal: 9 (SIGKILL))");
    EXPECT_EQ(r->testcases[1].memoryKb, 0u);
    EXPECT_EQ(r->testcases[2].verdict, "AC") << r->testcases[2].errorMessage.value_or("null");
    // A peak above zero shows that the third program really ran after the launcher was lost.
    EXPECT_GT(r->testcases[2].memoryKb, 0u);
    EXPECT_EQ(r->overallVerdict, "RE");
}

} // namespace
