/*
 * Has the compiler check a source with -fsyntax-only and turns its messages into diagnostics.
 * check_syntax writes the source to a file, runs the compiler on it and feeds its error text to
 * parse_diagnostics, which cuts each line at the colons behind ".cpp:". The parser works on views
 * into that text and copies the message into each Diagnostic.
 */
#include "lib/check_syntax.hpp"

#include <charconv>
#include <cstdint>

#include "runner/compile.hpp"
#include "runner/program_run.hpp"
#include "records/utf8.hpp"
#include "records/white_space.hpp"
#include "runner/work_dir.hpp"

namespace {

std::string_view trimmed(std::string_view s)
{
    s.remove_prefix(leading_white_space(s));
    s.remove_suffix(trailing_white_space(s));
    return s;
}

// Digits with at most one leading "+"; anything else, or a value past 32 bits, is 1.
std::uint32_t position(std::string_view field)
{
    if (!field.empty() && field.front() == '+')
        field.remove_prefix(1);
    if (field.empty())
        return 1;
    for (char c : field)
        if (c < '0' || c > '9')
            return 1;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    // from_chars reports a value past 32 bits through ec: "4294967295" is kept, "4294967296" gives
    // 1.
    if (ec != std::errc() || end != field.data() + field.size())
        return 1;
    return value;
}

// The result is never empty: text without a colon is one field, and a trailing colon adds an empty
// one.
std::vector<std::string_view> split_colons(std::string_view rest)
{
    std::vector<std::string_view> fields;
    for (;;) {
        const auto at = rest.find(':');
        fields.push_back(rest.substr(0, at));
        if (at == std::string_view::npos)
            return fields;
        rest.remove_prefix(at + 1);
    }
}

} // namespace

std::vector<Diagnostic> parse_diagnostics(std::string_view text)
{
    std::vector<Diagnostic> out;
    while (!text.empty()) {
        const auto lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        const auto at = line.find(".cpp:");
        if (at == std::string_view::npos)
            continue;
        const auto fields = split_colons(line.substr(at + 5));
        // Line, column and severity must be there. "a.cpp: In function 'main':" leaves two fields
        // and is skipped.
        if (fields.size() < 3)
            continue;
        Diagnostic d;
        d.line = position(fields[0]);
        d.column = position(fields[1]);
        // A search, not a comparison, so "fatal error" counts as an error; a note becomes a
        // warning.
        d.severity = trimmed(fields[2]).find("error") != std::string_view::npos ? "error" : "warning";
        std::string message;
        // Puts back the colons that split_colons took out of the message: the fields " a" and "b"
        // become "a:b" once trimmed.
        for (std::size_t i = 3; i < fields.size(); ++i) {
            if (i > 3)
                message += ':';
            message += fields[i];
        }
        d.message = std::string(trimmed(message));
        out.push_back(std::move(d));
    }
    return out;
}

Result<std::vector<Diagnostic>> check_syntax(const std::string& source_code, const std::string& compiler_path,
                                             const std::vector<std::string>& flags,
                                             const std::filesystem::path& temp_dir,
                                             const std::filesystem::path& launcher, const CompileBounds& bounds)
{
    const auto dir = temp_dir / "mird_ide_syntax";
    // A folder we may not use would make the write fail; report it as that.
    if (auto made = ensure_private_dir(dir); !made)
        return fail(std::move(made.error()));
    // A new name for each call keeps checks that run at the same time off each other's file.
    const auto file = dir / (new_uuid_text() + ".cpp");
    if (auto written = write_whole_file(file, source_code); !written)
        return fail(std::move(written.error()));

    std::vector<std::string> args = flags;
    // Colour escapes would get into the severity and message fields, so colour is turned off.
    args.insert(args.end(), {"-fsyntax-only", "-fdiagnostics-color=never", file.string()});
    std::optional<Launcher> started;
    auto ran = run_compiler(compiler_path, std::move(args), bounds, temp_dir, launcher_if_any(started, launcher));
    // No exit status is looked at here: errors in the source show only through the parsed text.
    if (!ran)
        return fail(std::move(ran.error()));
    // After a stop the diagnostics are those of the whole lines it printed,
    // and one more mark tells why it was stopped: a clean answer would clear
    // the editor's marks of a source that Run calls a compilation error.
    auto diagnostics = parse_diagnostics(decode_utf8_lossy(ran->err));
    if (!ran->stop_note.empty())
        diagnostics.push_back({.line = 1, .column = 1, .message = ran->stop_note, .severity = "error"});
    return diagnostics;
}
