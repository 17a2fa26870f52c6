#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Program output as text: every invalid UTF-8 sequence (each maximal invalid
// subpart) becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Whether the whole text is well-formed UTF-8 (what the readers accept): 32
// bytes at a time where the processor can, else as below.
bool is_valid_utf8(std::string_view text);
// The same, one sequence at a time.
bool is_valid_utf8_by_sequences(std::string_view text);

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// Length of the well-formed UTF-8 sequence at `p` (lead byte >= 0x80), or 0.
inline std::size_t utf8_sequence_length(const char* p, const char* end)
{
    auto b = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(p[i]); };
    auto cont = [&](std::ptrdiff_t i) { return (b(i) & 0xc0) == 0x80; };
    unsigned char c = b(0);
    std::ptrdiff_t room = end - p;
    if (c >= 0xc2 && c <= 0xdf)
        return room >= 2 && cont(1) ? 2 : 0;
    if (c >= 0xe0 && c <= 0xef) {
        if (room < 3 || !cont(1) || !cont(2))
            return 0;
        if ((c == 0xe0 && b(1) < 0xa0) || (c == 0xed && b(1) >= 0xa0))
            return 0; // overlong, or a surrogate
        return 3;
    }
    if (c >= 0xf0 && c <= 0xf4) {
        if (room < 4 || !cont(1) || !cont(2) || !cont(3))
            return 0;
        if ((c == 0xf0 && b(1) < 0x90) || (c == 0xf4 && b(1) >= 0x90))
            return 0;
        return 4;
    }
    return 0;
}
