#include <cstdint>

#include "records/utf8.hpp"
#include "toolchain/toolchain.hpp"

namespace {

bool is_white_space(std::uint32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

std::uint32_t decode_at(std::string_view text, std::size_t at, std::size_t length)
{
    auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(text[at + k])); };
    switch (length) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

std::size_t sequence_length(unsigned char lead)
{
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// `text` is valid UTF-8 here.
std::string_view trim_white_space(std::string_view text)
{
    while (!text.empty()) {
        std::size_t length = sequence_length(static_cast<unsigned char>(text.front()));
        if (!is_white_space(decode_at(text, 0, length)))
            break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        if (!is_white_space(decode_at(text, start, text.size() - start)))
            break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

} // namespace

std::optional<std::string> version_line(std::string_view output)
{
    if (output.empty())
        return std::nullopt;
    std::string text = decode_utf8_lossy(output);
    std::string_view line = text;
    if (auto end = line.find('\n'); end != std::string_view::npos) {
        line = line.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
    }
    return std::string(trim_white_space(line));
}
