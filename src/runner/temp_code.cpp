#include "runner/temp_code.hpp"

#include <chrono>

#include <fmt/format.h>

#include "process/process.hpp"
#include "records/utf8.hpp"
#include "runner/work_dir.hpp"

Result<std::pair<std::string, std::string>> write_temp_code(const std::string& source_code,
                                                            const std::filesystem::path& temp_dir)
{
    const auto dir = temp_dir / "mird_ide_runner";
    if (auto made = ensure_private_dir(dir); !made)
        return fail(fmt::format("Failed to create temp dir: {}", made.error()));
    const auto uuid = new_uuid_text();
    const auto source = dir / (uuid + ".cpp");
    if (auto written = write_whole_file(source, source_code); !written)
        return fail(fmt::format("Failed to write source code: {}", written.error()));
    return std::pair{source.string(), (dir / (uuid + ".exe")).string()};
}

Result<TerminalCommandResult> run_terminal_command(const std::string& command, const std::optional<std::string>& cwd)
{
    const auto start = std::chrono::steady_clock::now();
    SpawnOptions options{.program = "/bin/sh", .args = {"-c", command}, .stdin_mode = Stdin::Inherit};
    if (cwd && !cwd->empty())
        options.cwd = *cwd;
    auto ran = run_captured(std::move(options));
    if (!ran)
        return fail(fmt::format("Failed to execute command: {}", ran.error()));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // A shell reports a program ended by signal N as 128 + N; so do we.
    const int code = ran->status.exited() ? ran->status.code() : 128 + ran->status.signal();
    return TerminalCommandResult{
        .exitCode = code,
        .stdout_text = decode_utf8_lossy(ran->out),
        .stderr_text = decode_utf8_lossy(ran->err),
        .durationMs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()),
    };
}
