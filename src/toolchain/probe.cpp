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
    spawn.capture = Capture::Yes;
    auto child = Process::spawn(spawn);
    if (!child)
        return fail(child.error());
    auto done = child->wait();
    if (!done || done->end != WaitEnd::Finished || !done->status.success())
        return std::nullopt;
    return version_line(done->out);
}
