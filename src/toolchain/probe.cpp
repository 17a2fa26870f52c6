#include <fmt/format.h>

#include "process/process.hpp"
#include "toolchain/toolchain.hpp"

std::optional<std::string> probe_compiler_version(const std::string& program, const ProbeOptions& options)
{
    return run_version_probe(program, options).value_or(std::nullopt);
}

Result<std::optional<std::string>> run_version_probe(const std::string& program, const ProbeOptions& options)
{
    // Through a launcher of its own the probe, and whatever it starts, ends
    // with this program however that ends; without one it starts directly.
    std::optional<Launcher> launcher;
    auto process = Process::spawn({.program = program,
                                   .args = {"--version"},
                                   .stdin_mode = Stdin::Inherit,
                                   .capture = Capture::Yes,
                                   .group = Group::Own,
                                   .launcher = launcher_if_any(launcher, options.launcher)});
    if (!process)
        return fail(std::move(process.error()));
    // A program that writes without end is no compiler: past the limit it
    // is stopped and gives nothing, as a failed probe does.
    auto waited = process->wait(
        {.deadline = std::chrono::steady_clock::now() + options.bound, .output_limit = k_output_limit});
    if (!waited)
        return fail(std::move(waited.error()));
    if (waited->end == WaitEnd::StartFailed)
        return fail(std::move(waited->start_error));
    // Whatever it left running ends here too.
    auto reaped = process->kill_and_reap();
    // One that never answers is as good as none that could be started.
    if (waited->end == WaitEnd::DeadlinePassed)
        return fail(fmt::format("'{}' did not answer --version within {} s and was stopped", program,
                                std::chrono::duration_cast<std::chrono::seconds>(options.bound).count()));
    if (!reaped)
        return fail(std::move(reaped.error()));
    if (waited->end == WaitEnd::OutputLimit || !reaped->status.success())
        return std::nullopt;
    return version_line(waited->out);
}
