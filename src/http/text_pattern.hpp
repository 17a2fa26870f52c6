#pragma once

#include <optional>
#include <string>
#include <string_view>

// Regular expressions (PCRE2, UTF-8, Unicode classes) over texts that came
// from a server. Each call compiles its pattern anew. The steps of all start
// positions together are bounded by a budget linear in the text's length, so
// a text built to make the engine backtrack costs no more than its size: when
// the budget runs out the search ends as if nothing more matched.

namespace http {

// The named group of the first (leftmost) match; none without a match.
std::optional<std::string_view> find_named_group(std::string_view pattern, std::string_view text, std::string_view group);

} // namespace http
