/*
 * Reduces a program's raw output to its first line, decoded and trimmed of white space.
 */
#include "records/utf8.hpp"
#include "records/white_space.hpp"
#include "toolchain/toolchain.hpp"

std::optional<std::string> version_line(std::string_view output)
{
    // Only zero bytes give nullopt; a blank first line comes back as an empty string.
    if (output.empty())
        return std::nullopt;
    std::string text = decode_utf8_lossy(output);
    std::string_view line = text;
    if (auto end = line.find('\n'); end != std::string_view::npos) {
        line = line.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
    }
    line.remove_prefix(leading_white_space(line));
    line.remove_suffix(trailing_white_space(line));
    return std::string(line);
}
