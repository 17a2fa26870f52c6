#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "date_time.hpp"
#include "field_tables.hpp"
#include "json_writer.hpp"

// The writer state shared by every record writer: compact (no white space) or
// pretty (two-blank indent, one has-members flag for the whole text).
enum class Layout { Compact, Pretty };

template <Layout L>
struct JsonEmitter {
    std::string& out;
    unsigned depth = 0;
    bool has_members = false;

    void open(char bracket)
    {
        if constexpr (L == Layout::Pretty) {
            ++depth;
            has_members = false;
        }
        out.push_back(bracket);
    }

    void close(char bracket)
    {
        if constexpr (L == Layout::Pretty) {
            --depth;
            if (has_members) {
                out.push_back('\n');
                out.append(2 * static_cast<std::size_t>(depth), ' ');
            }
        }
        out.push_back(bracket);
    }

    void begin_element(bool first)
    {
        if constexpr (L == Layout::Pretty) {
            if (!first)
                out.push_back(',');
            out.push_back('\n');
            out.append(2 * static_cast<std::size_t>(depth), ' ');
        } else if (!first) {
            out.push_back(',');
        }
    }

    // Keys are the tables' own names, which need no escapes.
    void key(std::string_view name)
    {
        out.push_back('"');
        out.append(name);
        out.append(L == Layout::Pretty ? "\": " : "\":");
    }

    void end_element()
    {
        if constexpr (L == Layout::Pretty)
            has_members = true;
    }
};

template <Layout L>
void emit_value(JsonEmitter<L>& w, const std::string& text) { append_json_string(w.out, text); }

template <Layout L>
void emit_value(JsonEmitter<L>& w, bool value) { w.out.append(value ? "true" : "false"); }

template <Layout L, class Int>
    requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>)
void emit_value(JsonEmitter<L>& w, Int value)
{
    char buf[24];
    char* end = buf + sizeof buf;
    char* p = end;
    bool negative = value < 0;
    auto magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative)
        *--p = '-';
    w.out.append(p, end);
}

template <Layout L>
void emit_value(JsonEmitter<L>& w, const DateTime& instant)
{
    w.out.push_back('"');
    append_rfc3339(w.out, instant);
    w.out.push_back('"');
}

template <Layout L, class T>
void emit_value(JsonEmitter<L>& w, const std::optional<T>& value);

template <Layout L, class T>
void emit_value(JsonEmitter<L>& w, const std::vector<T>& list);

template <Layout L, class Record>
    requires requires { RecordTable<Record>::fields; }
void emit_value(JsonEmitter<L>& w, const Record& record)
{
    w.open('{');
    bool first = true;
    std::apply(
        [&](const auto&... field) {
            ((w.begin_element(first), first = false, w.key(field.key), emit_value(w, record.*(field.member)),
              w.end_element()),
             ...);
        },
        RecordTable<Record>::fields);
    w.close('}');
}

template <Layout L, class T>
void emit_value(JsonEmitter<L>& w, const std::optional<T>& value)
{
    if (value)
        emit_value(w, *value);
    else
        w.out.append("null");
}

template <Layout L, class T>
void emit_value(JsonEmitter<L>& w, const std::vector<T>& list)
{
    w.open('[');
    bool first = true;
    for (const auto& element : list) {
        w.begin_element(first);
        first = false;
        emit_value(w, element);
        w.end_element();
    }
    w.close(']');
}

// A fresh buffer with room for 128 bytes holding `value` in layout L.
template <Layout L, class T>
std::string emit_text(const T& value)
{
    std::string out;
    out.reserve(128);
    JsonEmitter<L> w{out};
    emit_value(w, value);
    return out;
}
