/*
 * Renders text as a quoted JSON literal through a compact emitter; the layout changes nothing
 * inside a string.
 */
#include "json_writer.hpp"

#include "json_emit.hpp"

void append_json_string(std::string& out, std::string_view text)
{
    JsonEmitter<Layout::Compact> w{out};
    w.string(text);
}

std::string json_string(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    append_json_string(out, text);
    return out;
}
