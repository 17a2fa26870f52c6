#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/problem_list_text.hpp"

// Both answers of a toggle on the text: the pretty text to store and the reply.
struct Toggled {
    std::string pretty, compact;
};
inline std::optional<Toggled> toggle_favorite_in_pretty_text(std::string_view text, std::string_view id)
{
    auto mark = find_favorite_mark(text, id);
    if (!mark)
        return std::nullopt;
    Toggled t{.pretty = {}, .compact = std::string(text)};
    for (auto piece : flipped_pretty_pieces(text, *mark))
        t.pretty += piece;
    compact_with_flipped_mark(t.compact, *mark);
    return t;
}
