/*
 * Runs one program under a time limit and reduces spawning, feeding, waiting and cleanup to one
 * RunOutcome. run_launched first obtains a launcher and then hands over to run_with_limit. There
 * the slot is taken before the clock starts, and locals are dropped in reverse order: the feeder's
 * task ends first, then the process object goes, and the slot is given back last.
 */
#include "runner/program_run.hpp"

#include "runner/feed.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t whole_ms(Clock::duration d)
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

} // namespace

Clock::time_point deadline_after(Clock::time_point now, std::uint64_t limit_ms)
{
    using std::chrono::milliseconds;
    const auto room = std::chrono::duration_cast<milliseconds>(Clock::time_point::max() - now).count();
    // Compared unsigned, before the cast below: the largest 64-bit limit would turn negative there
    // and put the deadline in the past.
    if (room < 0 || limit_ms > static_cast<std::uint64_t>(room))
        return now + std::chrono::seconds(946'080'000);
    return now + milliseconds(static_cast<milliseconds::rep>(limit_ms));
}

RunOutcome run_launched(LimitedRun run, std::optional<Launcher>& launcher, const std::filesystem::path& program)
{
    auto ready = ready_launcher(launcher, program);
    if (!ready)
        return {.end = RunEnd::SpawnFailed, .error = std::move(ready.error())};
    run.launcher = *ready;
    return run_with_limit(run);
}

RunOutcome run_with_limit(const LimitedRun& run)
{
    RunOutcome outcome;
    // Waiting for a processor is not the program's time.
    const RunSlots::Held slot = take_slot(run.slots);
    const auto start = Clock::now();
    auto process = Process::spawn({.program = run.program.string(),
                                   .stdin_mode = Stdin::Pipe,
                                   .capture = Capture::Yes,
                                   .group = Group::Own,
                                   .launcher = run.launcher});
    if (!process) {
        outcome.end = RunEnd::SpawnFailed;
        outcome.error = std::move(process.error());
        return outcome;
    }
    // Input is written beside the wait, so a program that fills its output before reading on can't
    // block both sides.
    InputFeeder feeder = run.input ? feed_child_stdin(process->take_stdin(), *run.input) : InputFeeder{};
    // The deadline counts from here, but elapsed_ms from before the spawn. If starting took 5 ms
    // and the program ended 998 ms later, a limit of 1000 is kept although 1003 is reported.
    auto waited = process->wait({.deadline = deadline_after(Clock::now(), run.limit_ms),
                                 .output_limit = run.output_limit});
    outcome.elapsed_ms = whole_ms(Clock::now() - start);
    if (!waited) {
        outcome.end = RunEnd::WaitFailed;
        outcome.error = std::move(waited.error());
        return outcome;
    }
    switch (waited->end) {
    case WaitEnd::StartFailed:
        outcome.end = RunEnd::SpawnFailed;
        outcome.error = std::move(waited->start_error);
        // Makes a start failure noticed only by the wait look like one from spawn itself.
        outcome.elapsed_ms = 0;
        return outcome;
    case WaitEnd::Finished:
        outcome.end = RunEnd::Exited;
        outcome.status = waited->status;
        outcome.max_rss_kb = waited->max_rss_kb;
        // What the program left running (it no longer holds the streams) goes now.
        if (auto ended = process->kill_and_reap(); !ended) {
            outcome.end = RunEnd::WaitFailed;
            outcome.error = std::move(ended.error());
        }
        break;
    case WaitEnd::DeadlinePassed:
    case WaitEnd::OutputLimit:
    case WaitEnd::Stopped: // never asked for here
        outcome.end = waited->end == WaitEnd::DeadlinePassed ? RunEnd::TimedOut : RunEnd::OutputLimit;
        // If reaping fails, the peak stays 0 and the end already chosen stands.
        if (auto reaped = process->kill_and_reap())
            outcome.max_rss_kb = reaped->max_rss_kb;
        break;
    }
    outcome.out = std::move(waited->out);
    outcome.err = std::move(waited->err);
    return outcome;
}
