#pragma once

#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "records/result.hpp"

// Argument reading of the command layer. A reader is any callable taking the
// member's value and answering Result<T>.

template <class Reader>
auto required_arg(const nlohmann::json& args, std::string_view key, std::string_view command, Reader&& reader)
    -> decltype(reader(args))
{
    auto it = args.find(key);
    if (it == args.end())
        return fail(fmt::format("invalid args `{0}` for command `{1}`: command {1} missing required key {0}", key, command));
    auto value = reader(*it);
    if (!value)
        return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command, value.error()));
    return value;
}

// Absent and null both mean "no value given".
template <class Reader>
auto optional_arg(const nlohmann::json& args, std::string_view key, std::string_view command, Reader&& reader)
    -> Result<std::optional<typename decltype(reader(args))::value_type>>
{
    using T = typename decltype(reader(args))::value_type;
    auto it = args.find(key);
    if (it == args.end() || it->is_null())
        return std::optional<T>{};
    auto value = reader(*it);
    if (!value)
        return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command, value.error()));
    return std::optional<T>{std::move(*value)};
}
