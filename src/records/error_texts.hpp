#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The texts that reading a record can give, shared by the data-file reader
// and the argument readers. `found` is one of the found_* descriptions.

std::string found_integer(std::uint64_t magnitude, bool negative);
std::string found_float(double value);
std::string found_bool(bool value);
std::string found_string(std::string_view text);

// Shortest round-trip decimal of `value`, without an exponent, with ".0"
// after a whole number.
std::string float_text(double value);

std::string invalid_type_text(std::string_view found, std::string_view expected);
std::string invalid_value_text(std::string_view found, std::string_view expected);
std::string invalid_length_text(std::size_t length, std::string_view expected);
std::string missing_field_text(std::string_view key);
std::string duplicate_field_text(std::string_view key);

inline constexpr std::string_view k_expect_string = "a string";
inline constexpr std::string_view k_expect_sequence = "a sequence";
inline constexpr std::string_view k_expect_u64 = "u64";
inline constexpr std::string_view k_expect_u32 = "u32";
inline constexpr std::string_view k_expect_bool = "a boolean";
inline constexpr std::string_view k_expect_date_time = "an RFC 3339 formatted date and time string";
inline constexpr std::string_view k_expect_fewer = "fewer elements in array";
