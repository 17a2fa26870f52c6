/*
 * Runs whole stress tests: a solution, a reference and a generator are given as source text,
 * compiled, and run round by round until a program fails, the outputs differ or the rounds are
 * used up. The Stress tests go through stress() unless they need another setup, while the
 * StressPrograms tests call compile_program and run_program directly. Each test has its own
 * TempDir, where counter and marker files show which programs really ran. Messages are compared
 * literally, so a change to their wording has to be made here too.
 */
#include <fstream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "stress_support.hpp"

namespace {

const std::optional<std::string> k_no_compiler;
const std::optional<std::vector<std::string>> k_no_flags;

// Argument order is solution, reference, generator, as in run_stress_test. Compiler and flags stay
// unset, and a test that is not about time leaves limit at 20000.
Result<StressResult> stress(const TempDir& temp, const std::string& sol, const std::string& brute,
                            const std::string& gen, std::uint32_t rounds, std::optional<std::uint64_t> limit = 20000)
{
    return run_stress_test(sol, brute, gen, rounds, limit, k_no_compiler, k_no_flags, stress_setup(temp));
}

TEST(Stress, ZeroRoundsCompilesAllThreeAndPasses)
{
    TempDir temp;
    auto r = stress(temp, fixture("sol_correct.cpp"), fixture("brute_template.cpp"), fixture("gen_template.cpp"), 0);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (StressResult{.totalRounds = 0, .passedRounds = 0, .success = true, .isCompilationError = false,
                                .compilerOutput = "", .failedRound = std::nullopt}));
    EXPECT_TRUE(holds_no_stress_folder(temp));

    // All three were built: a broken generator fails even with no rounds.
    auto g = stress(temp, fixture("sol_correct.cpp"), fixture("brute_template.cpp"), fixture("broken.cpp"), 0);
    ASSERT_TRUE(g) << g.error();
    EXPECT_TRUE(g->isCompilationError);
}

TEST(Stress, TheFirstProgramThatDoesNotCompileIsReported)
{
    TempDir temp;
    const auto good = fixture("sol_correct.cpp");
    const auto bad = fixture("broken.cpp");
    struct Case {
        std::string sol, brute, gen, name;
    };
    // The cases break one program less each time, from the front. With all three broken only the
    // solution is named, and with the last two broken only the reference, which fixes the order of
    // reporting as solution, brute, generator.
    for (const auto& c : {Case{bad, bad, bad, "solution"}, Case{good, bad, bad, "brute"}, Case{good, good, bad, "generator"}}) {
        auto r = stress(temp, c.sol, c.brute, c.gen, 50);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->totalRounds, 0u);
        EXPECT_EQ(r->passedRounds, 0u);
        EXPECT_FALSE(r->success);
        EXPECT_TRUE(r->isCompilationError);
        EXPECT_FALSE(r->failedRound);
        const auto head = "[" + c.name + "] 编译失败:\n";
        EXPECT_TRUE(r->compilerOutput.starts_with(head)) << r->compilerOutput;
        EXPECT_NE(r->compilerOutput.find(c.name + ".cpp"), std::string::npos) << r->compilerOutput;
        EXPECT_TRUE(holds_no_stress_folder(temp));
    }
}

TEST(Stress, ADifferenceIsFoundAtItsRound)
{
    TempDir temp;
    const auto counter = temp.path / "counter";
    // The generator keeps its count in the file put in for @COUNTER@, so each round's input is its
    // own number. That makes the failing round predictable: six rounds agree, then input 7 gives 8
    // against 7.
    auto r = stress(temp, fixture("sol_wrong_at_7.cpp"), fixture("echo_brute.cpp"),
                    fixture("counter_gen.cpp", "@COUNTER@", counter.string()), 50);
    ASSERT_TRUE(r) << r.error();
    // totalRounds stays at the number asked for although the run stopped at round 7; passedRounds
    // holds the 6 before it.
    EXPECT_EQ(r->totalRounds, 50u);
    EXPECT_EQ(r->passedRounds, 6u);
    EXPECT_FALSE(r->success);
    EXPECT_FALSE(r->isCompilationError);
    EXPECT_EQ(r->compilerOutput, "");
    ASSERT_TRUE(r->failedRound);
    EXPECT_EQ(*r->failedRound, (StressRound{.round = 7, .passed = false, .input = "7\n", .solOutput = "8\n",
                                            .bruteOutput = "7\n",
                                            .errorMsg = "答案不一致 (Wrong Answer on Stress Test)"}));
    // The counter standing at 7 shows that the generator was not started again after the failing
    // round.
    EXPECT_EQ(read_text(counter), "7\n");
    EXPECT_TRUE(holds_no_stress_folder(temp));
}

TEST(Stress, OutputsAgreeByTheComparisonRule)
{
    TempDir temp;
    const auto counter = temp.path / "counter";
    const auto gen = fixture("counter_gen.cpp", "@COUNTER@", counter.string());
    auto same = stress(temp, fixture("sol_blank_ends.cpp"), fixture("echo_brute.cpp"), gen, 3);
    ASSERT_TRUE(same) << same.error();
    EXPECT_TRUE(same->success);
    EXPECT_EQ(same->passedRounds, 3u);

    // The counter file is not removed between the two runs: the first used up 1 to 3, so this one
    // begins with input 4 while its round number starts at 1 again. The extra line holds a 0, so
    // it counts as a difference.
    auto extra = stress(temp, fixture("sol_extra_line.cpp"), fixture("echo_brute.cpp"), gen, 3);
    ASSERT_TRUE(extra) << extra.error();
    ASSERT_TRUE(extra->failedRound);
    EXPECT_EQ(extra->failedRound->round, 1u);
    EXPECT_EQ(extra->failedRound->solOutput, "4\n0\n");
}

TEST(Stress, AFailingSolutionEndsTheRound)
{
    TempDir temp;
    const auto counter = temp.path / "counter";
    const auto gen = fixture("counter_gen.cpp", "@COUNTER@", counter.string());
    struct Case {
        std::string sol;
        std::string message_start;
    };
    // The third case expects the program's own text in the place where the others have an exit
    // status. Only the start is compared, so what follows it is left open.
    const Case cases[] = {
        {"sol_exit3.cpp", "待测代码运行异常 / 超时: Exit status: exit code: 3"},
        {"sol_crash.cpp", "待测代码运行异常 / 超时: Exit status: signal: 11 (SIGSEGV)"},
        {"sol_stderr.cpp", "待测代码运行异常 / 超时: custom failure text\n"},
    };
    for (const auto& c : cases) {
        // Puts the generator back to 1, which the check on input relies on; without it the second
        // case would start at 2. Removing a file that is not there, as in the first case, is no
        // error.
        std::filesystem::remove(counter);
        auto r = stress(temp, fixture(c.sol), fixture("echo_brute.cpp"), gen, 5);
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(r->failedRound) << c.sol;
        EXPECT_EQ(r->failedRound->round, 1u);
        EXPECT_EQ(r->failedRound->input, "1\n");
        EXPECT_EQ(r->failedRound->solOutput, "");
        EXPECT_EQ(r->failedRound->bruteOutput, "");
        EXPECT_TRUE(r->failedRound->errorMsg->starts_with(c.message_start)) << *r->failedRound->errorMsg;
        EXPECT_EQ(r->passedRounds, 0u);
        EXPECT_EQ(r->totalRounds, 5u);
    }
    // The reference failing is reported as its own.
    std::filesystem::remove(counter);
    auto b = stress(temp, fixture("echo_brute.cpp"), fixture("sol_exit3.cpp"), gen, 5);
    ASSERT_TRUE(b) << b.error();
    ASSERT_TRUE(b->failedRound);
    // An empty optional never equals a string, so this also fails when no message was set.
    EXPECT_EQ(b->failedRound->errorMsg, "暴力标准程序运行异常 / 超时: Exit status: exit code: 3");
}

TEST(Stress, ASolutionPastItsLimitIsKilledAndTheReferenceStillRuns)
{
    TempDir temp;
    const auto mark = temp.path / "mark";
    auto r = stress(temp, fixture("sol_loop.cpp"), fixture("brute_marks.cpp", "@MARK@", mark.string()),
                    fixture("gen_template.cpp"), 3, 1000);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->failedRound);
    EXPECT_EQ(r->failedRound->round, 1u);
    EXPECT_EQ(r->failedRound->errorMsg, "待测代码运行异常 / 超时: Time Limit Exceeded");
    // The mark shows that the reference was run in that round although the solution timed out.
    EXPECT_EQ(read_text(mark), "ran\n");
    // Ending the round is not enough: the program that ran past its limit has to be gone when the
    // call returns.
    EXPECT_FALSE(process_running("veltrin_stress_busy"));
    EXPECT_TRUE(holds_no_stress_folder(temp));
}

TEST(Stress, GeneratorOutcomes)
{
    TempDir temp;
    // Nothing printed: both programs get an empty input.
    auto silent = stress(temp, fixture("echo_brute.cpp"), fixture("echo_brute.cpp"), fixture("gen_silent.cpp"), 2);
    ASSERT_TRUE(silent) << silent.error();
    EXPECT_TRUE(silent->success);
    EXPECT_EQ(silent->passedRounds, 2u);

    // Past its fixed three seconds, whatever the programs' limit.
    auto slow = stress(temp, fixture("sol_correct.cpp"), fixture("brute_template.cpp"), fixture("gen_loop.cpp"), 2, 50);
    ASSERT_TRUE(slow) << slow.error();
    ASSERT_TRUE(slow->failedRound);
    // The limit of 50 belongs to the two programs and does not shorten the generator's time. No
    // input came of it, so all three texts are empty.
    EXPECT_EQ(*slow->failedRound, (StressRound{.round = 1, .passed = false, .input = "", .solOutput = "",
                                               .bruteOutput = "", .errorMsg = "数据生成器异常: Time Limit Exceeded"}));
}

TEST(Stress, TheDefaultTemplatesPassWithACorrectSolution)
{
    TempDir temp;
    auto r = stress(temp, fixture("sol_correct.cpp"), fixture("brute_template.cpp"), fixture("gen_template.cpp"), 20);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->success);
    EXPECT_EQ(r->passedRounds, 20u);
    EXPECT_EQ(r->totalRounds, 20u);
    EXPECT_FALSE(r->failedRound);
}

// Without a launcher no program starts at all, as in the judge: the round
// fails with the text of the launcher that could not be started.
// A test's folder that no live test holds was left by a program that died
// (killed outright), and the next test removes it; one still held stays.
TEST(Stress, FoldersLeftByAnEndedProgramAreRemoved)
{
    TempDir temp;
    const auto stale = temp.path / "mird_stress_left";
    const auto held = temp.path / "mird_stress_held";
    // Both folders carry the prefix of a test's folder and the same content; the lock taken below
    // is what decides which one goes.
    for (const auto& folder : {stale, held}) {
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "solution.cpp") << "left";
    }
    // Another front end's test under way holds its folder's lock.
    const int lock = ::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    // flock belongs to the open file description, not to the process, so a lock taken here also
    // holds against the run made in this same process.
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    // The broken solution ends the run at its compile step; the stale folder has to be removed
    // even then.
    auto r = stress(temp, fixture("broken.cpp"), fixture("brute_template.cpp"), fixture("gen_template.cpp"), 0);
    ::close(lock);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->isCompilationError);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(held / "solution.cpp"));
    // The held folder has the same prefix, so it must go before the check, which then speaks for
    // the run's own folder.
    std::filesystem::remove_all(held);
    EXPECT_TRUE(holds_no_stress_folder(temp));
}

TEST(Stress, WithoutALauncherNoProgramStarts)
{
    TempDir temp;
    const auto ran = temp.path / "ran";
    StressSetup setup = stress_setup(temp);
    setup.launcher = temp.path / "no-launcher";
    // Creating this file is all the generator does, so its absence at the end proves that it never
    // ran, not even directly without the launcher.
    const std::string gen = "#include <fstream>\nint main() { std::ofstream(\"" + ran.string() + "\") << 1; }\n";
    auto r = run_stress_test(fixture("sol_correct.cpp"), fixture("brute_template.cpp"), gen, 5, 20000, k_no_compiler,
                             k_no_flags, setup);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->success);
    EXPECT_EQ(r->passedRounds, 0u);
    ASSERT_TRUE(r->failedRound);
    EXPECT_EQ(r->failedRound->round, 1u);
    const std::string message = r->failedRound->errorMsg.value_or("");
    // Compiling works without the launcher, so the run gets as far as round 1 and fails at the
    // first program it starts, the generator. The message names generator.exe, not the launcher.
    EXPECT_TRUE(message.starts_with("数据生成器异常: Failed to spawn ")) << message;
    EXPECT_TRUE(message.ends_with("generator.exe: No such file or directory (os error 2)")) << message;
    EXPECT_FALSE(std::filesystem::exists(ran));
}

// A compiler that prints without end is stopped at the cap: the compile
// fails with the whole lines kept and the note as its last line.
TEST(StressPrograms, AnEndlessCompilerOutputIsCutWithANote)
{
    TempDir temp;
    // P<int> has an operator-> that returns P<int*>, whose own returns P<int**>, and so on, so
    // p->x makes the compiler instantiate one type after another. No such T has a nested type, so
    // each adds errors of its own.
    const std::string bomb = "template <class T> struct P { typename T::type t; P<T*> operator->(); };\n"
                             "int main() { P<int> p; p->x; }\n";
    auto built = compile_program("solution", bomb, "g++", {}, temp.path, temp.path, nullptr, {.output_limit = 64u << 10});
    ASSERT_FALSE(built);
    const std::string head = "[solution] 编译失败:\n";
    const std::string note = "\nThe compiler's output passed 64 KiB and was cut here; the compiler was stopped.";
    ASSERT_TRUE(built.error().starts_with(head)) << built.error();
    ASSERT_TRUE(built.error().ends_with(note)) << built.error();
    // Heading and note are not counted towards the limit. Keeping whole lines may end the text
    // somewhat below 65536 bytes, but 32768 or less would mean that far too much was dropped.
    const auto kept = built.error().size() - head.size() - note.size();
    EXPECT_GT(kept, 32u << 10);
    EXPECT_LE(kept, 64u << 10);
}

TEST(StressPrograms, CompileAndRunTexts)
{
    TempDir temp;
    auto missing = compile_program("solution", "int main(){}", "no-such-compiler-veltrin", {}, temp.path, temp.path);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed to invoke compiler for solution: No such file or directory (os error 2)");

    auto unwritable = compile_program("brute", "int main(){}", "g++", {}, temp.path / "no-folder", temp.path);
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error(), "Failed to write source brute: No such file or directory (os error 2)");

    // The unused variable makes -Wall print a warning, which must not fail the build. The label
    // names both files: generator gives generator.cpp and generator.exe.
    auto built = compile_program("generator", "int main() { int unused; }", "g++", {"-Wall"}, temp.path, temp.path);
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(*built, temp.path / "generator.exe");
    EXPECT_EQ(read_text(temp.path / "generator.cpp"), "int main() { int unused; }");

    const auto gone = temp.path / "gone.exe";
    auto spawn = run_program(gone, std::string("x"), 1000);
    ASSERT_FALSE(spawn);
    EXPECT_EQ(spawn.error(), "Failed to spawn " + gone.string() + ": No such file or directory (os error 2)");

    // The program writes to both streams and exits with 0: text on stderr is then no failure, and
    // only stdout comes back.
    auto err_ok = compile_program("quiet", "#include <cstdio>\nint main(){ std::fputs(\"e\", stderr); std::puts(\"o\"); }",
                                  "g++", {}, temp.path, temp.path);
    ASSERT_TRUE(err_ok) << err_ok.error();
    auto out = run_program(*err_ok, std::nullopt, 20000);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, "o\n");
}

} // namespace
