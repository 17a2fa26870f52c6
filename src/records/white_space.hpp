#pragma once

#include <cstddef>
#include <string_view>

// The 25 code points with the Unicode White_Space property, in UTF-8.
// Shared by the output comparison and the trimming of texts from outside.

// Byte length of the white space at the start of `text`.
std::size_t leading_white_space(std::string_view text);
// Byte length of the white space at the end of `text`.
std::size_t trailing_white_space(std::string_view text);

// The white space around JSON values, which the data readers also take around
// their own forms: the blank, tab, line feed and carriage return, nothing wider.
constexpr bool is_json_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
