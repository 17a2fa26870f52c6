#pragma once

#include <expected>
#include <string>

// A value or one human-readable error text.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }
