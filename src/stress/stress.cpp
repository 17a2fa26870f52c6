/*
 * Checks a solution against a brute-force program on generated inputs. A test builds three
 * programs in one work folder, then loops: the generator's output becomes the input of the other
 * two, whose outputs are compared. Runs of built programs pass through program_output, which turns
 * a run's end into either text or an error, so the loop only asks whether a value came back. Setup
 * trouble is returned as a failed Result, while compile errors and failed rounds are reported
 * inside a StressResult.
 */
#include "stress/stress.hpp"

#include <fmt/format.h>

#include "process/process.hpp"
#include "records/utf8.hpp"
#include "records/output_compare.hpp"
#include "runner/compile.hpp"
#include "runner/program_run.hpp"
#include "runner/work_dir.hpp"

namespace {

// Used only when the caller passes no flags at all; a given list replaces these completely, even
// when it is empty.
const std::vector<std::string> k_default_flags = {"-O2", "-std=c++17", "-Wall"};
// Applies to the generator whatever time limit the caller sets. With the default of 2000 ms for
// the other two programs, one round's run limits add up to 3000 + 2000 + 2000 = 7000 ms.
constexpr std::uint64_t k_generator_limit_ms = 3000;

// Leaves solOutput and bruteOutput at their defaults; only the wrong-answer branch fills them in
// afterwards.
StressRound failed_round(std::uint64_t round, std::string input, std::string message)
{
    StressRound r;
    r.round = round;
    r.passed = false;
    r.input = std::move(input);
    r.errorMsg = std::move(message);
    return r;
}

} // namespace

// Both file names derive from `name`, so programs sharing a folder need different names or one
// overwrites the other.
Result<std::filesystem::path> compile_program(const std::string& name, const std::string& source,
                                              const std::string& compiler, const std::vector<std::string>& options,
                                              const std::filesystem::path& folder,
                                              const std::filesystem::path& temp_dir, Launcher* launcher,
                                              const CompileBounds& bounds)
{
    const auto source_path = folder / (name + ".cpp");
    const auto program_path = folder / (name + ".exe");
    if (auto written = write_whole_file(source_path, source); !written)
        return fail(fmt::format("Failed to write source {}: {}", name, written.error()));
    std::vector<std::string> args = options;
    args.insert(args.end(), {source_path.string(), "-o", program_path.string()});
    auto compiled = run_compiler(compiler, std::move(args), bounds, temp_dir, launcher);
    // No result here means the compiler could not be run properly; a compiler that ran and
    // rejected the source is handled by the success() check below, with its own messages.
    if (!compiled)
        return fail(fmt::format("Failed to invoke compiler for {}: {}", name, compiled.error()));
    if (!compiled->success())
        return fail(fmt::format("[{}] 编译失败:\n{}", name, compiler_message(*compiled)));
    return program_path;
}

namespace {

// What a program's run answers the stress test: its output, or the text of why it failed.
Result<std::string> program_output(const std::filesystem::path& program, const RunOutcome& run)
{
    // Every end except Exited returns here, so the exit status below is read only for a program
    // that ended by itself.
    switch (run.end) {
    case RunEnd::SpawnFailed:
        return fail(fmt::format("Failed to spawn {}: {}", program.string(), run.error));
    case RunEnd::TimedOut:
        return fail("Time Limit Exceeded");
    case RunEnd::WaitFailed:
        return fail(fmt::format("Process error: {}", run.error));
    case RunEnd::OutputLimit:
        return fail(std::string(k_output_limit_text));
    case RunEnd::Exited:
        break;
    }
    // A nonzero end counts as a failure even if output was written. The program's own error text
    // is preferred, and the exit status is named only when that text is empty.
    if (!run.status.success()) {
        auto err = decode_utf8_lossy(run.err);
        if (!err.empty())
            return fail(std::move(err));
        return fail(fmt::format("Exit status: {}", exit_status_text(run.status)));
    }
    return decode_utf8_lossy(run.out);
}

} // namespace

Result<std::string> run_program(const std::filesystem::path& program, const std::optional<std::string>& input,
                                std::uint64_t limit_ms, Launcher* launcher, RunSlots* slots)
{
    return program_output(
        program,
        run_with_limit({.program = program, .input = input, .limit_ms = limit_ms, .launcher = launcher, .slots = slots}));
}

Result<StressResult> run_stress_test(const std::string& sol_code, const std::string& brute_code,
                                     const std::string& gen_code, std::uint32_t max_rounds,
                                     std::optional<std::uint64_t> time_limit_ms,
                                     const std::optional<std::string>& compiler_path,
                                     const std::optional<std::vector<std::string>>& flags, const StressSetup& setup)
{
    // Failures up to the work folder's creation mean no test took place, so they are returned as
    // errors rather than as a StressResult.
    if (auto made = ensure_temp_dir(setup.temp_dir); !made)
        return fail(fmt::format("Failed to create temp dir: {}", made.error()));
    // Removed when the test answers, on the end signals, or by the next test
    // after this program was killed; before it, the launcher below has ended
    // every program that ran from it.
    auto work = WorkFolder::make(setup.temp_dir, k_stress_folder_prefix);
    if (!work)
        return fail(fmt::format("Failed to create temp dir: {}", work.error()));
    const auto& folder = work->path();
    const std::string compiler = compiler_path.value_or("g++");
    const std::vector<std::string>& options = flags ? *flags : k_default_flags;

    // One launcher serves the whole test, its compiles too; one that ended is
    // replaced, and when none can be had a program's start fails with its
    // text, as in the judge.
    std::optional<Launcher> launcher;
    auto run = [&](const std::filesystem::path& program, const std::optional<std::string>& input,
                   std::uint64_t limit) {
        return program_output(program, run_launched({.program = program, .input = input, .limit_ms = limit,
                                                     .slots = setup.slots},
                                                    launcher, setup.launcher));
    };

    StressResult result;
    std::filesystem::path programs[3];
    // The order must match the names bound to `programs` below. Each label also becomes the file
    // name and the tag in compile messages.
    const std::pair<const char*, const std::string*> sources[3] = {
        {"solution", &sol_code}, {"brute", &brute_code}, {"generator", &gen_code}};
    for (int i = 0; i < 3; ++i) {
        auto built = compile_program(sources[i].first, *sources[i].second, compiler, options, folder, setup.temp_dir,
                                     launcher_if_any(launcher, setup.launcher), setup.compile);
        // Any error from compile_program ends up here, including a source that could not be
        // written or a compiler that could not be started. The first one stops the test, so later
        // programs are not built.
        if (!built) {
            result.isCompilationError = true;
            result.compilerOutput = std::move(built.error());
            return result;
        }
        programs[i] = std::move(*built);
    }
    const auto& [solution, brute, generator] = programs;

    const std::uint64_t limit_ms = time_limit_ms.value_or(2000);
    // Widened to 64 bits, as is the counter, so that the loop still ends when max_rounds is the
    // largest 32-bit value.
    const std::uint64_t rounds = max_rounds;
    for (std::uint64_t round = 1; round <= rounds; ++round) {
        // The generator gets no input and is not told the round, so inputs vary between rounds
        // only if it varies them itself.
        auto input = run(generator, std::nullopt, k_generator_limit_ms);
        if (!input) {
            result.failedRound = failed_round(round, "", "数据生成器异常: " + input.error());
            break;
        }
        // Both always run, one after the other, before either result is looked at.
        auto sol_out = run(solution, *input, limit_ms);
        auto brute_out = run(brute, *input, limit_ms);
        // The solution is checked first, so when both programs fail, only its error is reported.
        // The input can be moved into the round because both runs are over.
        if (!sol_out) {
            result.failedRound = failed_round(round, std::move(*input), "待测代码运行异常 / 超时: " + sol_out.error());
            break;
        }
        if (!brute_out) {
            result.failedRound =
                failed_round(round, std::move(*input), "暴力标准程序运行异常 / 超时: " + brute_out.error());
            break;
        }
        if (!outputs_agree(*sol_out, *brute_out)) {
            auto r = failed_round(round, std::move(*input), "答案不一致 (Wrong Answer on Stress Test)");
            r.solOutput = std::move(*sol_out);
            r.bruteOutput = std::move(*brute_out);
            result.failedRound = std::move(r);
            break;
        }
        ++result.passedRounds;
    }
    // This is the number of rounds asked for, not run. With max_rounds 100 and a mismatch in round
    // 7, totalRounds is 100, passedRounds 6 and success false. With max_rounds 0 the loop is
    // skipped and the test succeeds.
    result.totalRounds = rounds;
    result.success = !result.failedRound && result.passedRounds == rounds;
    return result;
}
