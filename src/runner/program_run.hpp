#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "process/process.hpp"
#include "runner/run_slots.hpp"

// One run of a built program with its input under a time limit: the judge's
// case and the stress tester's program run are both this.

inline constexpr std::size_t k_output_shown = 64u << 10; // of an output past the limit
inline constexpr std::string_view k_output_limit_text = "Output Limit Exceeded (more than 64 MiB)";

struct LimitedRun {
    std::filesystem::path program = {};
    std::optional<std::string> input = {}; // none: the program reads the end at once
    std::uint64_t limit_ms = 0;
    // Through a running launcher the program's own peak memory is measured,
    // and everything it starts ends with it; without one the program starts
    // directly in a group of its own.
    Launcher* launcher = nullptr;
    std::size_t output_limit = k_output_limit;
    // The run waits for a slot before its clock starts; none: it starts at once.
    RunSlots* slots = nullptr;
};

enum class RunEnd { SpawnFailed, TimedOut, WaitFailed, OutputLimit, Exited };

struct RunOutcome {
    RunEnd end = RunEnd::SpawnFailed;
    std::string error = {};        // SpawnFailed, WaitFailed: the system's text
    ExitStatus status = {};        // Exited
    std::string out = {};          // raw bytes (Exited; OutputLimit: what came so far)
    std::string err = {};
    std::uint64_t elapsed_ms = 0;  // from before the start to the end of the wait
    std::uint64_t max_rss_kb = 0;  // the program's peak, when it was reaped
};

// The program is always gone when this answers: past its deadline or its
// output limit it is killed and reaped, and through a launcher so is every
// process it started, wherever they went.
RunOutcome run_with_limit(const LimitedRun& run);


// A judged program's run through the run's launcher (`run.launcher` is set
// here): a program never starts without one, so when none can be had the
// run fails to start with the launcher's error text.
RunOutcome run_launched(LimitedRun run, std::optional<Launcher>& launcher, const std::filesystem::path& program);

// Now plus the limit, or 30 years of 365 days when that sum does not fit the clock.
std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::time_point now, std::uint64_t limit_ms);
