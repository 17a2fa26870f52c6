/*
 * Turns bytes of unknown quality into well-formed UTF-8 and encodes single code points. The
 * decoder copies each run of valid sequences whole, puts one replacement character where the run
 * breaks, and resumes behind the bad bytes. Nothing is kept between calls, so a text cut inside a
 * character must be joined before decoding.
 */
#include "utf8.hpp"

#include <cstdint>

namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at `i`, or 0 with `bad` set to the
// length of the maximal invalid subpart.
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& bad)
{
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t lead = byte(i);
    std::size_t need;
    // These bounds are for the second byte only. Narrowing them shuts out overlong forms (after E0
    // and F0), surrogates (after ED) and values above U+10FFFF (after F4).
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0)
            lo = 0xA0;
        else if (lead == 0xED)
            hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0)
            lo = 0x90;
        else if (lead == 0xF4)
            hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) {
            bad = k;
            return 0;
        }
        const std::uint8_t b = byte(i + k);
        const std::uint8_t min = k == 1 ? lo : 0x80;
        const std::uint8_t max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) {
            // The byte that broke the sequence is not counted, so it is looked at again as a lead:
            // in E2 82 41, k is 2 here, and 41 survives as a letter after one replacement.
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

} // namespace

std::string decode_utf8_lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t run_end = i;
        std::size_t bad = 0;
        while (run_end < bytes.size()) {
            const std::size_t n = valid_sequence(bytes, run_end, bad);
            if (n == 0)
                break;
            run_end += n;
        }
        out.append(bytes.substr(i, run_end - i));
        if (run_end >= bytes.size())
            break;
        out.append(k_replacement);
        // A failure sets bad to at least 1, so the loop moves on.
        i = run_end + bad;
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // U+20AC takes this branch and gives E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}
