/*
 * Formats through the GNU strerror_r, whose returned text may lie outside the buffer.
 */
#include "process/os_error.hpp"

#include <cstring>

#include <fmt/format.h>

std::string os_error_text(int error)
{
    char buffer[256];
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, error);
}
