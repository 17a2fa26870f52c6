#include "runner/compile.hpp"

#include <algorithm>

#include <unistd.h>

#include <fmt/format.h>

#include "records/utf8.hpp"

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
                                 const CompileBounds& bounds, Launcher* launcher)
{
    auto ran = run_captured({.program = compiler,
                             .args = std::move(args),
                             .stdin_mode = Stdin::Null,
                             .group = Group::Own,
                             .address_space_limit = bounds.memory_limit,
                             .priority = Priority::Background,
                             .launcher = launcher},
                            bounds.output_limit);
    if (!ran)
        return fail(std::move(ran.error()));
    CompilerRun run{.status = ran->status, .out = std::move(ran->out), .err = std::move(ran->err)};
    if (ran->output_limit) {
        run.cut_at = bounds.output_limit;
        for (std::string* text : {&run.out, &run.err}) {
            text->resize(std::min(text->size(), bounds.output_limit));
            keep_whole_lines(*text);
        }
    }
    return run;
}

std::string compiler_message(const CompilerRun& run)
{
    auto text = decode_utf8_lossy(run.err);
    if (text.empty())
        text = decode_utf8_lossy(run.out);
    if (run.cut_at > 0) {
        if (!text.empty() && text.back() != '\n')
            text += '\n';
        text += fmt::format("The compiler's output passed {} and was cut here; the compiler was stopped.",
                            size_text(run.cut_at));
    }
    return text;
}
