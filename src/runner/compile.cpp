#include "runner/compile.hpp"

#include <algorithm>

#include <unistd.h>

#include <fmt/format.h>

#include "records/utf8.hpp"
#include "runner/work_dir.hpp"

namespace {

// Drops a line that the cut ended half way; a text without any line end stays whole.
void keep_whole_lines(std::string& text)
{
    const auto last = text.rfind('\n');
    if (last != std::string::npos)
        text.resize(last + 1);
}

std::string size_text(std::size_t bytes)
{
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
        return fmt::format("{} MiB", bytes >> 20);
    if (bytes >= (1u << 10) && bytes % (1u << 10) == 0)
        return fmt::format("{} KiB", bytes >> 10);
    return fmt::format("{} bytes", bytes);
}

// Each process's own limit lies past the bound of the whole compile, which
// this process watches: it holds should the watch fall behind (a machine so
// loaded that this process gets no turn), or a process leave the compile's
// tree. The kernel counts it in ticks, which may run a little ahead.
std::uint32_t process_cpu_limit_s(std::chrono::seconds bound)
{
    if (bound.count() <= 0)
        return 0;
    return static_cast<std::uint32_t>(bound.count() + bound.count() / 4 + 1);
}

} // namespace

std::uint64_t default_compiler_memory_limit()
{
    constexpr std::uint64_t k_most = 4ull << 30;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0)
        return k_most;
    return std::min(k_most, static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) / 2);
}

Result<CompilerRun> run_compiler(const std::string& compiler, std::vector<std::string> args,
                                 const CompileBounds& bounds, const std::filesystem::path& temp_dir,
                                 Launcher* launcher)
{
    auto scratch = WorkFolder::make(temp_dir, k_compile_scratch_prefix);
    if (!scratch)
        return fail(std::move(scratch.error()));
    const auto started = std::chrono::steady_clock::now();
    const auto cpu_bound_ms = static_cast<std::uint64_t>(bounds.processor_time.count()) * 1000;
    auto process = Process::spawn({.program = compiler,
                                   .args = std::move(args),
                                   .stdin_mode = Stdin::Null,
                                   .capture = Capture::Yes,
                                   .group = Group::Own,
                                   .address_space_limit = bounds.memory_limit,
                                   .cpu_time_limit_s = process_cpu_limit_s(bounds.processor_time),
                                   .priority = Priority::Background,
                                   .env = {"TMPDIR=" + scratch->path().string()},
                                   .launcher = launcher});
    if (!process)
        return fail(std::move(process.error()));
    // The watch of its tree: past the processor bound, or idle (no
    // processor time gained) for the plain-time bound.
    enum class Bound { None, Processor, Idle };
    Bound reached = Bound::None;
    std::uint64_t cpu_seen_ms = 0;
    auto last_work = started;
    auto past_a_bound = [&] {
        const auto cpu_ms = process->tree_cpu_ms();
        const auto now = std::chrono::steady_clock::now();
        if (cpu_bound_ms > 0 && cpu_ms >= cpu_bound_ms)
            reached = Bound::Processor;
        if (cpu_ms > cpu_seen_ms)
            last_work = now;
        cpu_seen_ms = cpu_ms;
        if (reached == Bound::None && now - last_work >= bounds.wall_time)
            reached = Bound::Idle;
        return reached != Bound::None;
    };
    auto waited = process->wait({.output_limit = bounds.output_limit,
                                 .stop_when = past_a_bound,
                                 .check_every = std::chrono::milliseconds(100)});
    if (!waited)
        return fail(std::move(waited.error()));
    if (waited->end == WaitEnd::StartFailed)
        return fail(std::move(waited->start_error));
    // Whatever it left running ends here too, before its folder goes.
    auto reaped = process->kill_and_reap();
    if (!reaped)
        return fail(std::move(reaped.error()));
    CompilerRun run{.status = reaped->status, .out = std::move(waited->out), .err = std::move(waited->err)};
    if (waited->end == WaitEnd::OutputLimit) {
        for (std::string* text : {&run.out, &run.err}) {
            text->resize(std::min(text->size(), bounds.output_limit));
            keep_whole_lines(*text);
        }
        run.stop_note = fmt::format("The compiler's output passed {} and was cut here; the compiler was stopped.",
                                    size_text(bounds.output_limit));
    } else if (reached == Bound::Idle) {
        // One that waited from about its start did not finish within the
        // bound; one that worked first is told by how long it has been idle.
        run.stop_note =
            last_work - started <= bounds.wall_time / 10
                ? fmt::format("The compiler did not finish within {} s and was stopped.", bounds.wall_time.count())
                : fmt::format("The compiler used no processor time for {} s and was stopped.",
                              bounds.wall_time.count());
    } else if (reached == Bound::Processor ||
               (!run.status.success() && cpu_bound_ms > 0 && reaped->cpu_ms >= cpu_bound_ms)) {
        // Past the bound, and stopped here, or killed at the limit of one of
        // its processes (the stages it waited for count in its time).
        run.stop_note = fmt::format("The compiler ran for more than {} s and was stopped.",
                                    bounds.processor_time.count());
    }
    return run;
}

std::string compiler_message(const CompilerRun& run)
{
    auto text = decode_utf8_lossy(run.err);
    if (text.empty())
        text = decode_utf8_lossy(run.out);
    if (!run.stop_note.empty()) {
        if (!text.empty() && text.back() != '\n')
            text += '\n';
        text += run.stop_note;
    }
    return text;
}
