#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// A problem list held in the very text that write_problem_list_pretty writes,
// handled without building records: flipping one favourite mark then costs a
// pass over the bytes instead of a read into records and two writes.

struct FavoriteMark {
    bool found = false;     // a problem has the id
    std::size_t at = 0;     // where its "true" or "false" stands in the text
    bool was_favorite = false;

    std::string_view old_text() const { return was_favorite ? "true" : "false"; }
    std::string_view new_text() const { return was_favorite ? "false" : "true"; }
};

// The mark of the first problem whose id is `problem_id`. Nothing when `text`
// is not exactly what the pretty writer writes for the list that the reader
// reads from it; the caller then takes the way through records.
std::optional<FavoriteMark> find_favorite_mark(std::string_view text, std::string_view problem_id);

// The text with the mark flipped, as pieces to write one after another.
std::array<std::string_view, 3> flipped_pretty_pieces(std::string_view text, const FavoriteMark& mark);

// Turns a text that find_favorite_mark took into the compact text of the list
// with the mark flipped (encode_problem_list_response's), in place.
void compact_with_flipped_mark(std::string& text, const FavoriteMark& mark);
