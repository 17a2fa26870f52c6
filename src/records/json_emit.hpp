/*
 * Turns values into JSON text appended to a caller's string, with the layout and the sink fixed at
 * compile time. The emit_value overloads call one another: a record walks its RecordTable fields,
 * a vector its elements, an optional its value or null, and all of them end in the put and blanks
 * calls of one JsonEmitter. emit_text runs these overloads twice, first to measure and then to
 * write, so both passes must produce the same number of bytes.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "date_time.hpp"
#include "field_tables.hpp"
#include "json_scan.hpp"
#include "json_writer.hpp"

// The writer state shared by every record writer: compact (no white space) or
// pretty (two-blank indent, one has-members flag for the whole text).
enum class Layout { Compact, Pretty };
// A measuring emitter only counts the bytes that writing would append.
enum class Sink { Buffer, Measure };

// While a Buffer emitter lives, the target's size is room and not text, so nobody else may read or
// append to the target until the destructor has cut it back to `used`.
template <Layout L, Sink S = Sink::Buffer>
class JsonEmitter {
public:
    // Appends to `target`; the text is complete once the emitter is gone.
    explicit JsonEmitter(std::string& target) : out(target), used(S == Sink::Buffer ? target.size() : 0) {}
    ~JsonEmitter()
    {
        if constexpr (S == Sink::Buffer)
            out.resize(used);
    }
    JsonEmitter(const JsonEmitter&) = delete;
    JsonEmitter& operator=(const JsonEmitter&) = delete;

    // For a Buffer emitter this includes the text that the target held before; a measuring one
    // counts from zero.
    std::size_t size() const { return used; }

    void put(char c)
    {
        if constexpr (S == Sink::Buffer) {
            if (used == out.size())
                grow(1);
            out[used] = c;
        }
        ++used;
    }

    void put(const char* bytes, std::size_t n)
    {
        if constexpr (S == Sink::Buffer) {
            // `used` never passes out.size(), so this subtraction cannot wrap.
            if (out.size() - used < n)
                grow(n);
            std::memcpy(out.data() + used, bytes, n);
        }
        used += n;
    }

    void put(std::string_view text) { put(text.data(), text.size()); }

    void blanks(std::size_t n)
    {
        if constexpr (S == Sink::Buffer) {
            if (out.size() - used < n)
                grow(n);
            std::memset(out.data() + used, ' ', n);
        }
        used += n;
    }

    void open(char bracket)
    {
        if constexpr (L == Layout::Pretty) {
            ++depth;
            // A fresh bracket has no members yet, so an empty list closes as "[]" on the same
            // line.
            has_members = false;
        }
        put(bracket);
    }

    void close(char bracket)
    {
        if constexpr (L == Layout::Pretty) {
            --depth;
            if (has_members) {
                put('\n');
                blanks(2 * static_cast<std::size_t>(depth));
            }
        }
        put(bracket);
    }

    void begin_element(bool first)
    {
        if constexpr (L == Layout::Pretty) {
            if (!first)
                put(',');
            put('\n');
            // open has already raised the depth: elements of the outermost list stand two blanks
            // in, the fields of a record among them four.
            blanks(2 * static_cast<std::size_t>(depth));
        } else if (!first) {
            put(',');
        }
    }

    // Keys are the tables' own names, which need no escapes.
    void key(std::string_view name)
    {
        put('"');
        put(name);
        if constexpr (L == Layout::Pretty)
            put("\": ", 3);
        else
            put("\":", 2);
    }

    // Called after the value and not before it, because a nested open clears the flag; setting it
    // again here lets one flag serve every depth.
    void end_element()
    {
        if constexpr (L == Layout::Pretty)
            has_members = true;
    }

    // A JSON string: runs without escapes are copied in one piece.
    void string(std::string_view text)
    {
        static constexpr char k_hex[] = "0123456789abcdef";
        put('"');
        const char* p = text.data();
        const char* end = p + text.size();
        for (;;) {
            // Bytes from 0x80 up do not stop the scan, so UTF-8 sequences are copied unchanged and
            // unchecked.
            const char* stop = json_scan::find_escape(p, end);
            put(p, static_cast<std::size_t>(stop - p));
            if (stop == end)
                break;
            auto c = static_cast<unsigned char>(*stop);
            switch (c) {
            case '"': put("\\\"", 2); break;
            case '\\': put("\\\\", 2); break;
            case '\b': put("\\b", 2); break;
            case '\t': put("\\t", 2); break;
            case '\n': put("\\n", 2); break;
            case '\f': put("\\f", 2); break;
            case '\r': put("\\r", 2); break;
            default: {
                const char escape[6] = {'\\', 'u', '0', '0', k_hex[c >> 4], k_hex[c & 15]};
                put(escape, 6);
            }
            }
            p = stop + 1;
        }
        put('"');
    }

private:
    // The string's size is its whole room while writing; `used` marks the text.
    void grow(std::size_t n)
    {
        // Within the capacity the room is free to take; beyond it, double.
        std::size_t room = used + n <= out.capacity() ? out.capacity()
                                                      : std::max({out.capacity() * 2, used + n, std::size_t{128}});
        // With capacity 128, 120 bytes used and 20 more wanted, the room becomes 256. The callback
        // returns the full size, so all of it counts as the string's size until the destructor
        // trims it.
        out.resize_and_overwrite(room, [](char*, std::size_t size) { return size; });
    }

    std::string& out;
    std::size_t used;
    unsigned depth = 0;
    bool has_members = false;
};

template <Layout L, Sink S>
void emit_value(JsonEmitter<L, S>& w, const std::string& text) { w.string(text); }

template <Layout L, Sink S>
void emit_value(JsonEmitter<L, S>& w, bool value) { value ? w.put("true", 4) : w.put("false", 5); }

template <Layout L, Sink S, class Int>
    requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>)
void emit_value(JsonEmitter<L, S>& w, Int value)
{
    // Enough for the 20 digits of the largest 64-bit value, or a sign and 19 digits.
    char buf[24];
    char* end = buf + sizeof buf;
    char* p = end;
    bool negative = value < 0;
    // Negating in unsigned arithmetic also works for the smallest signed value, whose negation
    // would overflow: -5 wraps to 2^64 - 5, and 0 minus that is 5.
    auto magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    // Digits are filled in from the back, and the loop runs at least once so that zero gives "0".
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative)
        *--p = '-';
    w.put(p, static_cast<std::size_t>(end - p));
}

template <Layout L, Sink S>
void emit_value(JsonEmitter<L, S>& w, const DateTime& instant)
{
    std::string text;
    append_rfc3339(text, instant);
    w.put('"');
    w.put(text);
    w.put('"');
}

template <Layout L, Sink S, class T>
void emit_value(JsonEmitter<L, S>& w, const std::optional<T>& value);

template <Layout L, Sink S, class T>
void emit_value(JsonEmitter<L, S>& w, const std::vector<T>& list);

template <Layout L, Sink S, class Record>
    requires requires { RecordTable<Record>::fields; }
// The comma fold runs left to right, so keys come out in table order. No field is skipped: an
// empty optional still writes its key, with null.
void emit_value(JsonEmitter<L, S>& w, const Record& record)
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

template <Layout L, Sink S, class T>
void emit_value(JsonEmitter<L, S>& w, const std::optional<T>& value)
{
    if (value)
        emit_value(w, *value);
    else
        w.put("null", 4);
}

template <Layout L, Sink S, class T>
void emit_value(JsonEmitter<L, S>& w, const std::vector<T>& list)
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

// A fresh buffer with room for 128 bytes holding `value` in layout L. The
// text is measured first, so a large one grows the buffer once instead of
// being copied through every doubling.
template <Layout L, class T>
std::string emit_text(const T& value)
{
    std::string out;
    out.reserve(128);
    {
        JsonEmitter<L, Sink::Measure> m{out};
        emit_value(m, value);
        out.reserve(m.size());
    }
    {
        // The inner scope destroys the writer before the return, so `out` is already trimmed to
        // its text.
        JsonEmitter<L> w{out};
        emit_value(w, value);
    }
    return out;
}
