#include "process/process.hpp"
#include "toolchain/toolchain.hpp"

std::optional<std::string> probe_compiler_version(const std::string& program)
{
    return run_version_probe(program).value_or(std::nullopt);
}

Result<std::optional<std::string>> run_version_probe(const std::string& program)
{
    SpawnOptions spawn;
    spawn.program = program;
    spawn.args = {"--version"};
    spawn.stdin_mode = Stdin::Inherit;
    // A program that writes without end is no compiler: past the limit it
    // is stopped and gives nothing, as a failed probe does.
    auto done = run_captured(spawn, k_output_limit);
    if (!done)
        return fail(done.error());
    if (done->output_limit || !done->status.success())
        return std::nullopt;
    return version_line(done->out);
}
