/*
 * Compiles one source and runs the program on the cases one after another, turning each run into a
 * verdict. compile_and_judge keeps a single optional launcher that goes through the compile and
 * then through the runs. Each run's outcome passes to judge_case, which fills that case's result
 * and adds time, peak memory and failure to a shared Tally. The overall figures are read from the
 * Tally only after the last case, since a later failure can still change the verdict.
 */
#include "runner/judge.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "process/process.hpp"
#include "records/utf8.hpp"
#include "records/output_compare.hpp"
#include "runner/compile.hpp"
#include "runner/program_run.hpp"
#include "runner/work_dir.hpp"

namespace {

const std::vector<std::string> k_default_flags = {"-O2", "-std=c++17", "-Wall", "-Wextra"};

// How a case's outcome moves the overall verdict: a start, deadline or wait
// failure always overwrites it; the program's own failures only replace "AC".
enum class Weight { Overwrites, ReplacesAccepted };

struct Tally {
    std::string overall = "AC";
    bool all_passed = true;
    std::uint64_t total_ms = 0;
    std::uint64_t max_memory_kb = 0;

    // Keeps the first of the program's own failures, but the latest of the overwriting ones. With
    // WA, then TLE, then a nonzero exit, overall goes from "AC" to "WA" to "TLE" and stays there;
    // a failed wait after that would make it "RE".
    void failed(const std::string& verdict, Weight weight)
    {
        all_passed = false;
        if (weight == Weight::Overwrites || overall == "AC")
            overall = verdict;
    }
};

TestCaseResult judge_case(const TestCaseInput& c, RunOutcome run, std::uint64_t limit_ms, Tally& tally)
{
    TestCaseResult r;
    r.id = c.id;
    r.input = c.input;
    r.expectedOutput = c.expectedOutput;
    // Returns before the totals are touched: a program that never started adds neither time nor
    // memory.
    if (run.end == RunEnd::SpawnFailed) {
        r.verdict = "RE";
        r.errorMessage = fmt::format("Failed to spawn process: {}", run.error);
        tally.failed("RE", Weight::Overwrites);
        return r;
    }
    tally.total_ms += run.elapsed_ms;
    switch (run.end) {
    case RunEnd::TimedOut:
        r.verdict = "TLE";
        // The case shows the limit, while the total takes the measured time: a run ended after
        // 1004 ms under a limit of 1000 shows 1000 and adds 1004.
        r.timeMs = limit_ms;
        r.errorMessage = "Time Limit Exceeded";
        tally.failed("TLE", Weight::Overwrites);
        break;
    case RunEnd::WaitFailed:
        r.verdict = "RE";
        r.timeMs = run.elapsed_ms;
        r.errorMessage = run.error;
        tally.failed("RE", Weight::Overwrites);
        break;
    case RunEnd::OutputLimit:
        // The cut to 65536 bytes comes before decoding, so the rest of a huge output is never
        // decoded.
        r.actualOutput = decode_utf8_lossy(std::string_view(run.out).substr(0, k_output_shown));
        r.verdict = "RE";
        r.timeMs = run.elapsed_ms;
        r.memoryKb = run.max_rss_kb;
        r.errorMessage = std::string(k_output_limit_text);
        tally.failed("RE", Weight::ReplacesAccepted);
        break;
    case RunEnd::Exited:
        r.actualOutput = decode_utf8_lossy(run.out);
        r.timeMs = run.elapsed_ms;
        r.memoryKb = run.max_rss_kb;
        if (!run.status.success()) {
            // A failed exit is judged before the output is compared, so even a correct answer gets
            // "RE" here. The program's own error text is preferred to the exit status.
            auto err = decode_utf8_lossy(run.err);
            r.verdict = "RE";
            r.errorMessage = err.empty() ? "Process exited with status: " + exit_status_text(run.status) : err;
            tally.failed("RE", Weight::ReplacesAccepted);
        } else if (outputs_agree(r.actualOutput, c.expectedOutput)) {
            r.verdict = "AC";
        } else {
            r.verdict = "WA";
            tally.failed("WA", Weight::ReplacesAccepted);
        }
        break;
    // Already answered above; listed so that the switch names each RunEnd value.
    case RunEnd::SpawnFailed:
        break;
    }
    // The peak of a killed program counts for the run's figure, though its
    // case shows none.
    tally.max_memory_kb = std::max(tally.max_memory_kb, run.max_rss_kb);
    return r;
}

} // namespace

Result<RunResult> compile_and_judge(const std::string& source_code,
                                    const std::vector<TestCaseInput>& testcases,
                                    const std::optional<std::string>& compiler_path,
                                    const std::optional<std::vector<std::string>>& flags,
                                    std::optional<std::uint64_t> time_limit_ms,
                                    const JudgeSetup& setup)
{
    const auto dir = setup.temp_dir / "mird_ide_runner";
    if (auto made = ensure_private_dir(dir); !made)
        return fail(fmt::format("Failed to create temp dir: {}", made.error()));
    // Source and program share one fresh name, which ties the pair together and keeps it apart
    // from other runs in the same folder.
    const auto uuid = new_uuid_text();
    const auto source = dir / (uuid + ".cpp");
    const auto program = dir / (uuid + ".exe");
    if (auto written = write_whole_file(source, source_code); !written)
        return fail(fmt::format("Failed to write source file: {}", written.error()));

    const std::string compiler = compiler_path.value_or("g++");
    // Flags from the caller replace the defaults altogether, they are not added to them; an empty
    // list therefore compiles with none.
    std::vector<std::string> args = flags.value_or(k_default_flags);
    args.insert(args.end(), {source.string(), "-o", program.string()});
    // One launcher serves the compiler and every case of the run.
    std::optional<Launcher> launcher;
    auto compiled = run_compiler(compiler, std::move(args), setup.compile, setup.temp_dir,
                                 launcher_if_any(launcher, setup.launcher));
    if (!compiled)
        return fail(fmt::format("Failed to invoke compiler '{}': {}", compiler, compiled.error()));

    RunResult result;
    // Set before success is checked, so the messages of a successful compile, such as warnings,
    // reach the user too.
    result.compilerOutput = compiler_message(*compiled);
    if (!compiled->success()) {
        std::error_code ignored;
        std::filesystem::remove(source, ignored);
        result.isCompilationError = true;
        result.overallVerdict = "CE";
        return result;
    }

    const std::uint64_t limit_ms = time_limit_ms.value_or(1000);
    Tally tally;
    // A launcher that ended (killed from outside, say) cost its case an error
    // and is replaced before the next; one that cannot be started fails the
    // case's start.
    result.testcases.reserve(testcases.size());
    // A failed case doesn't end the loop, so each case gets its own result, in input order. With
    // no cases the Tally stays untouched and the verdict is "AC".
    for (const auto& c : testcases) {
        auto run = run_launched({.program = program, .input = c.input, .limit_ms = limit_ms, .slots = setup.slots},
                                launcher, setup.launcher);
        result.testcases.push_back(judge_case(c, std::move(run), limit_ms, tally));
    }
    result.success = tally.all_passed;
    result.overallVerdict = tally.all_passed ? "AC" : tally.overall;
    result.totalTimeMs = tally.total_ms;
    result.maxMemoryKb = tally.max_memory_kb;
    return result;
}
