#pragma once

#include <string>
#include <string_view>

// Program output as text: every invalid UTF-8 sequence (each maximal invalid
// subpart) becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t cp);
