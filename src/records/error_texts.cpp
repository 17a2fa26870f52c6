/*
 * Builds the wording of reading errors in two steps: a found_* function describes the value that
 * was met, and an *_text function sets that description beside what was expected. Each call
 * returns a new string and shares no state, and none of the texts holds a position. float_text
 * does the decimal spelling that found_float puts between backquotes.
 */
#include "error_texts.hpp"

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

std::string found_integer(std::uint64_t magnitude, bool negative)
{
    return fmt::format("integer `{}{}`", negative ? "-" : "", magnitude);
}

std::string float_text(double value)
{
    // Shortest scientific digits, then spelled out as a plain decimal the way
    // the page's error texts show numbers.
    char buf[64];
    // Scientific form has one digit before the point and a signed exponent, so 1234.5 arrives as
    // 1.2345e+03.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, ec == std::errc{} ? end - buf : 0);
    std::string out;
    if (sci.empty())
        return "0.0";
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.')
            digits.push_back(c);
    // The exponent keeps its sign, as in `+03`; atoi takes a leading plus, which from_chars would
    // reject.
    int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    int point = exponent + 1; // digits before the decimal point
    int n = static_cast<int>(digits.size());
    // 1.5e-07 has the digits 15 and point -6, so six zeros follow `0.` and the result is
    // 0.00000015.
    if (point <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits);
    } else if (point >= n) {
        // 1e+21 has one digit and point 22, so 21 zeros pad it before the `.0`.
        out.append(digits);
        out.append(static_cast<std::size_t>(point - n), '0');
        out.append(".0");
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
}

std::string found_float(double value) { return fmt::format("floating point `{}`", float_text(value)); }

std::string found_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string found_string(std::string_view text)
{
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out = "string \"";
    out.reserve(text.size() + 10);
    auto hex_escape = [&](unsigned code) {
        out.append("\\u{");
        bool started = false;
        for (int shift = 20; shift >= 0; shift -= 4) {
            unsigned digit = (code >> shift) & 15;
            if (digit != 0 || started || shift == 0) {
                out.push_back(k_hex[digit]);
                started = true;
            }
        }
        out.push_back('}');
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': out.append("\\\""); continue;
        case '\\': out.append("\\\\"); continue;
        case '\t': out.append("\\t"); continue;
        case '\n': out.append("\\n"); continue;
        case '\r': out.append("\\r"); continue;
        case '\0': out.append("\\0"); continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7f) {
            hex_escape(c);
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
            // C1 control characters (U+0080 to U+009F).
            hex_escape(static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else {
            // Longer UTF-8 sequences pass through byte by byte and so stay intact.
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    return out;
}

std::string invalid_type_text(std::string_view found, std::string_view expected)
{
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value_text(std::string_view found, std::string_view expected)
{
    return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length_text(std::size_t length, std::string_view expected)
{
    return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field_text(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field_text(std::string_view key) { return fmt::format("duplicate field `{}`", key); }
