#include "white_space.hpp"

namespace {

// Length of the white space character that starts at `s[0]`, or 0.
std::size_t white_space_at(std::string_view s)
{
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (s.empty())
        return 0;
    unsigned char c = b(0);
    if ((c >= 0x09 && c <= 0x0d) || c == 0x20)
        return 1;
    if (c == 0xc2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xa0))
        return 2;
    if (s.size() < 3)
        return 0;
    if (c == 0xe1 && b(1) == 0x9a && b(2) == 0x80) // U+1680
        return 3;
    if (c == 0xe2 && b(1) == 0x80 && (b(2) <= 0x8a || b(2) == 0xa8 || b(2) == 0xa9 || b(2) == 0xaf)
        && b(2) >= 0x80) // U+2000..200A, U+2028, U+2029, U+202F
        return 3;
    if (c == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) // U+205F
        return 3;
    if (c == 0xe3 && b(1) == 0x80 && b(2) == 0x80) // U+3000
        return 3;
    return 0;
}

} // namespace

std::size_t leading_white_space(std::string_view text)
{
    std::size_t n = 0;
    while (std::size_t len = white_space_at(text.substr(n)))
        n += len;
    return n;
}

std::size_t trailing_white_space(std::string_view text)
{
    // Every multi-byte white space starts with a lead byte, which can never
    // be a continuation byte, so matching the last 1, 2 or 3 bytes is exact.
    std::size_t end = text.size();
    for (;;) {
        std::size_t len = 0;
        for (std::size_t width : {1u, 2u, 3u}) {
            if (end >= width && white_space_at(text.substr(end - width, width)) == width) {
                len = width;
                break;
            }
        }
        if (len == 0)
            return text.size() - end;
        end -= len;
    }
}
