#pragma once

#include <cstdint>
#include <cstring>

// Byte scans over JSON string text, eight bytes at a time. In each word the
// lowest flagged byte is always a true hit (borrows only run upwards), so the
// first hit is exact.

namespace json_scan {

inline constexpr std::uint64_t k_ones = 0x0101010101010101ull;
inline constexpr std::uint64_t k_highs = 0x8080808080808080ull;

inline std::uint64_t flag_byte(std::uint64_t w, unsigned char c)
{
    std::uint64_t x = w ^ (k_ones * c);
    return (x - k_ones) & ~x;
}

// Flags quotes, backslashes and control characters (high bit of each byte).
inline std::uint64_t flag_escapes(std::uint64_t w)
{
    return (((w - k_ones * 0x20) & ~w) | flag_byte(w, '"') | flag_byte(w, '\\')) & k_highs;
}

// First byte in [p, end) that a writer must escape: '"', '\\' or below 0x20;
// eight bytes at a time.
inline const char* find_escape_words(const char* p, const char* end)
{
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (std::uint64_t hit = flag_escapes(w))
            return p + (__builtin_ctzll(hit) >> 3);
        p += 8;
    }
    while (p < end) {
        auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == '"' || c == '\\')
            break;
        ++p;
    }
    return p;
}

// The same, for a run that goes on for 32 bytes or more: 32 at a time where
// the processor can.
const char* find_escape_long(const char* p, const char* end);

// The same as find_escape_words: short runs (most keys and values) end in
// the first words, long ones go on to find_escape_long.
inline const char* find_escape(const char* p, const char* end)
{
    for (int words = 0; words < 2 && end - p >= 8; ++words) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (std::uint64_t hit = flag_escapes(w))
            return p + (__builtin_ctzll(hit) >> 3);
        p += 8;
    }
    return end - p >= 32 ? find_escape_long(p, end) : find_escape_words(p, end);
}

// First byte in [p, end) that a reader cannot copy as it is: an escape, a
// control character, a closing quote or a byte beyond ASCII.
inline const char* find_special(const char* p, const char* end)
{
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (std::uint64_t hit = flag_escapes(w) | (w & k_highs))
            return p + (__builtin_ctzll(hit) >> 3);
        p += 8;
    }
    while (p < end) {
        auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\')
            break;
        ++p;
    }
    return p;
}

} // namespace json_scan
