/*
 * Compares two program outputs line by line, ignoring white space at line ends and empty lines at
 * the end of the text. Each text is cut into trimmed copies first; what remains must match
 * exactly, including leading blanks and empty lines in the middle.
 */
#include "output_compare.hpp"

#include <optional>

#include "white_space.hpp"

namespace {

// The next line of `rest`, right-trimmed and copied; `rest` moves past it.
std::optional<std::string> next_output_line(std::string_view& rest)
{
    // A final line feed opens no further line: "a\n" gives just "a", while "a\n\n" gives "a" and
    // an empty line.
    if (rest.empty())
        return std::nullopt;
    std::string_view piece;
    auto feed = rest.find('\n');
    if (feed == std::string_view::npos) {
        piece = rest;
        rest = {};
    } else {
        piece = rest.substr(0, feed);
        rest.remove_prefix(feed + 1);
        if (!piece.empty() && piece.back() == '\r')
            piece.remove_suffix(1);
    }
    piece.remove_suffix(trailing_white_space(piece));
    return std::string(piece);
}

} // namespace

std::vector<std::string> collect_output_lines(std::string_view text)
{
    std::vector<std::string> lines;
    while (auto line = next_output_line(text))
        lines.push_back(std::move(*line));
    return lines;
}

bool outputs_agree(std::string_view actual, std::string_view expected)
{
    auto a = collect_output_lines(actual);
    auto e = collect_output_lines(expected);
    while (!a.empty() && a.back().empty())
        a.pop_back();
    while (!e.empty() && e.back().empty())
        e.pop_back();
    return a == e;
}
