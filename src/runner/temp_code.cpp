#include "runner/temp_code.hpp"

#include <chrono>

#include <fmt/format.h>

#include "process/process.hpp"
#include "runner/program_run.hpp"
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

Result<TerminalCommandResult> run_terminal_command(const std::string& command, const std::optional<std::string>& cwd,
                                                   const std::filesystem::path& launcher_program)
{
    const auto start = std::chrono::steady_clock::now();
    // Through a launcher of its own, like every program a run starts: the
    // shell and all it starts end with the command, and with this program
    // however it ends (a SIGKILL included), never outliving it.
    std::optional<Launcher> slot;
    auto launcher = ready_launcher(slot, launcher_program);
    if (!launcher)
        return fail(fmt::format("Failed to execute command: {}", launcher.error()));
    // Its input is /dev/null: this program's own may be a terminal, where a
    // command that reads it would stop for good.
    SpawnOptions options{.program = "/bin/sh", .args = {"-c", command}, .stdin_mode = Stdin::Null, .launcher = *launcher};
    if (cwd && !cwd->empty())
        options.cwd = *cwd;
    auto ran = run_captured(std::move(options), k_output_limit);
    if (!ran)
        return fail(fmt::format("Failed to execute command: {}", ran.error()));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // A shell reports a program ended by signal N as 128 + N; so do we.
    const int code = ran->status.exited() ? ran->status.code() : 128 + ran->status.signal();
    // Past the limit, as the judge does: the command was stopped there, its
    // start is shown, and the error stream ends with the reason.
    const std::size_t shown = ran->output_limit ? k_output_shown : std::string::npos;
    TerminalCommandResult result{
        .exitCode = code,
        .stdout_text = decode_utf8_lossy(std::string_view(ran->out).substr(0, shown)),
        .stderr_text = decode_utf8_lossy(std::string_view(ran->err).substr(0, shown)),
        .durationMs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()),
    };
    if (ran->output_limit) {
        if (!result.stderr_text.empty() && result.stderr_text.back() != '\n')
            result.stderr_text += '\n';
        result.stderr_text += k_output_limit_text;
    }
    return result;
}
