#pragma once

#include <string>
#include <string_view>

// Program output as text: every invalid UTF-8 sequence (each maximal invalid
// subpart) becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
