#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "result.hpp"

// A UTC instant with nanosecond precision. `nanos` may reach 1,999,999,999:
// a value of one second or more marks a leap second (written as second 60).
struct DateTime {
    std::int64_t seconds = 0; // since 1970-01-01T00:00:00Z
    std::uint32_t nanos = 0;

    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// RFC 3339 text with the relaxations the data files allow; any offset, kept as UTC.
Result<DateTime> parse_rfc3339(std::string_view text);

// Appends the instant as RFC 3339 text in UTC ending in "Z" (no quotes).
void append_rfc3339(std::string& out, DateTime instant);
std::string format_rfc3339(DateTime instant);

// The current instant, for records stamped by the program itself.
DateTime now_utc();
