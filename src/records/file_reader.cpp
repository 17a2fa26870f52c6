/*
 * Parses JSON text into records by recursive descent, with RecordTable deciding which keys and
 * types are accepted. read_whole_text sets up a TextReader; the read_value overloads, picked by
 * the C++ type of the target, move its cursor forward and call one another for nested lists and
 * records. A step that returns false has already stored a message and its place in the reader, so
 * callers just pass the false up and stop reading. New steps must keep that contract, because the
 * top level turns the stored fault into the returned error.
 */
#include "file_reader.hpp"
#include "utf8.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "error_texts.hpp"
#include "white_space.hpp"
#include "field_tables.hpp"
#include "hex_digit.hpp"
#include "json_scan.hpp"

// One pass over the text straight into the records: no value tree is built,
// keys are matched in place, and values under foreign keys are only scanned
// (but must still be well-formed).

namespace {

// Bounds the recursion, and with it the call stack, since the text decides how deep it nests. 128
// open lists and objects pass; the 129th fails at its opening bracket.
constexpr unsigned k_max_depth = 128;

struct TextReader {
    // The reader borrows the text, which must outlive it. `p` moves between `begin` and `end`, and
    // `end` is one past the last byte, so `p` must be compared with it before being dereferenced.
    const char* begin;
    const char* p;
    const char* end;
    unsigned depth = 0;
    std::string message{};
    // Null until a step fails. positioned() counts up to it and so makes sense only after a
    // failure.
    const char* fault = nullptr;
    // Holds a key that contained escapes. It is separate from `text_buffer`, so decoding a value
    // does not overwrite it, but the next escaped key does.
    std::string key_buffer{};
    // Reused between string values to save allocations. It may hold an earlier string, so it must
    // be cleared before scan_string is called without a view.
    std::string text_buffer{};

    // Returns false so that a caller can record the fault and leave in one statement. `at` lets
    // the fault point at the start of a value that the cursor has already passed.
    bool fail_at(const char* at, std::string text)
    {
        message = std::move(text);
        fault = at;
        return false;
    }
    bool fail(std::string_view text) { return fail_at(p, std::string(text)); }

    void skip_ws()
    {
        while (p < end && is_json_blank(*p))
            ++p;
    }

    bool enter()
    {
        // Paths that fail skip the matching leave(); that doesn't matter, because the first
        // failure ends the whole read.
        if (++depth > k_max_depth)
            return fail("recursion limit exceeded");
        return true;
    }
    void leave() { --depth; }

    std::string positioned() const
    {
        // Lines are counted only here, so a read that succeeds pays nothing for them. Both numbers
        // start at 1, and the column counts bytes: a two-byte character before the fault moves it
        // by two.
        std::size_t line = 1;
        const char* line_start = begin;
        for (const char* q = begin; q < fault; ++q) {
            if (*q == '\n') {
                ++line;
                line_start = q + 1;
            }
        }
        return fmt::format("{} at line {} column {}", message, line, fault - line_start + 1);
    }
};

bool read_hex4(TextReader& r, unsigned& value)
{
    // With fewer than four bytes left the cursor goes to the end, so the fault is placed where the
    // text stops.
    if (r.end - r.p < 4) {
        r.p = r.end;
        return r.fail("EOF while parsing a string");
    }
    value = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = hex_digit_value(*r.p);
        if (digit < 0)
            return r.fail("invalid escape");
        // For 0041 the value goes through 0, 0, 4 and 65.
        value = value * 16 + static_cast<unsigned>(digit);
        ++r.p;
    }
    return true;
}

// An escape after its backslash; appends the character when `out` is given.
bool read_escape(TextReader& r, std::string* out)
{
    if (r.p == r.end)
        return r.fail("EOF while parsing a string");
    char c = *r.p++;
    char plain;
    switch (c) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': {
        // Marks the first hex digit, so that a surrogate error points at this escape even after a
        // second one has been read.
        const char* at = r.p;
        unsigned cp;
        if (!read_hex4(r, cp))
            return false;
        if (!out)
            return true; // skipped strings are only checked for their form
        // A low half can't open a pair. Testing it first means that a surrogate reaching the next
        // test is a high half.
        if (cp >= 0xdc00 && cp <= 0xdfff)
            return r.fail_at(at, "lone leading surrogate in hex escape");
        if (cp >= 0xd800 && cp <= 0xdbff) {
            if (r.end - r.p < 2) {
                r.p = r.end;
                return r.fail("EOF while parsing a string");
            }
            if (r.p[0] != '\\' || r.p[1] != 'u')
                return r.fail("unexpected end of hex escape");
            r.p += 2;
            unsigned low;
            if (!read_hex4(r, low))
                return false;
            if (low < 0xdc00 || low > 0xdfff)
                return r.fail_at(at, "lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
        }
        append_utf8(*out, cp);
        return true;
    }
    default:
        // Steps back so that the fault points at the unknown letter and not at the byte after it.
        --r.p;
        return r.fail("invalid escape");
    }
    if (out)
        out->push_back(plain);
    return true;
}

// A string starting at its opening quote. With `out`, its text is decoded
// into it; without, the string is only checked. When `view` is given and the
// string holds no escape, the text is left in place and `view` points at it.
bool scan_string(TextReader& r, std::string* out, std::string_view* view = nullptr)
{
    // The opening quote is stepped over without a check, so the caller must have seen it. A caller
    // that passes `view` must pass `out` as well, since an escape switches to it.
    ++r.p;
    // Start of the bytes not yet copied. Plain stretches are appended in one go, at the next
    // escape or at the closing quote.
    const char* run = r.p;
    bool escaped = false;
    for (;;) {
        r.p = json_scan::find_special(r.p, r.end);
        if (r.p == r.end)
            return r.fail("EOF while parsing a string");
        auto c = static_cast<unsigned char>(*r.p);
        if (c == '"') {
            // Even an empty string gives a view with a non-null pointer, which is how callers tell
            // "left in place" from "decoded into the buffer".
            if (view && !escaped)
                *view = std::string_view(run, static_cast<std::size_t>(r.p - run));
            else if (out)
                out->append(run, r.p);
            ++r.p;
            return true;
        }
        if (c == '\\') {
            if (view && !escaped) {
                // The first escape means the text can't stay in place. The buffer may still hold
                // an earlier string, so it is emptied before the run ahead of the escape is copied
                // in.
                out->clear();
                escaped = true;
            }
            if (out)
                out->append(run, r.p);
            ++r.p;
            if (!read_escape(r, out))
                return false;
            run = r.p;
            continue;
        }
        if (c < 0x20)
            return r.fail("control character (\\u0000-\\u001F) found while parsing a string");
        // A byte that is no quote, backslash or control character is checked as the start of a
        // UTF-8 sequence; a length of 0 marks a malformed one. The whole sequence is stepped over
        // and stays part of the run.
        std::size_t len = utf8_sequence_length(r.p, r.end);
        if (len == 0)
            return r.fail("invalid unicode code point");
        r.p += len;
    }
}

bool read_key(TextReader& r, std::string_view& key)
{
    if (!scan_string(r, &r.key_buffer, &key))
        return false;
    // No view was set, so the key had escapes and lies decoded in the buffer. The returned view
    // borrows from the text or from that buffer, and must be used before another key is read.
    if (key.data() == nullptr)
        key = r.key_buffer;
    return true;
}

bool read_ident(TextReader& r, std::string_view word)
{
    // The caller has matched the first letter by choosing the word. What follows the word is not
    // looked at, so in `nullx` the `x` is left for the enclosing list, object or end-of-text check
    // to reject.
    ++r.p;
    for (char c : word.substr(1)) {
        if (r.p == r.end)
            return r.fail("EOF while parsing a value");
        if (*r.p != c)
            return r.fail("expected ident");
        ++r.p;
    }
    return true;
}

// `magnitude` counts for Unsigned and Negative, where it is the absolute value; `value` counts
// only for Float.
struct Number {
    enum class Kind { Unsigned, Negative, Float } kind = Kind::Unsigned;
    std::uint64_t magnitude = 0;
    double value = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number by the JSON grammar; with `number` it is also classified and
// converted, else only checked.
bool scan_number(TextReader& r, Number* number)
{
    const char* start = r.p;
    bool negative = false;
    if (*r.p == '-') {
        negative = true;
        ++r.p;
    }
    if (r.p == r.end || !is_digit(*r.p))
        return r.fail("invalid number");
    std::uint64_t magnitude = 0;
    bool overflow = false;
    // A leading zero must stand alone: `0` and `0.5` pass, `01` fails at the `1`.
    if (*r.p == '0') {
        ++r.p;
        if (r.p < r.end && is_digit(*r.p))
            return r.fail("invalid number");
    } else {
        while (r.p < r.end && is_digit(*r.p)) {
            unsigned digit = static_cast<unsigned>(*r.p - '0');
            // Tests before multiplying, so the product can't wrap. At 1844674407370955161 a
            // further 5 still fits the 64-bit maximum, while a 6 sets the flag. Digits are
            // consumed either way, and the flag stays set for the rest of the number.
            if (magnitude > (UINT64_MAX - digit) / 10)
                overflow = true;
            else
                magnitude = magnitude * 10 + digit;
            ++r.p;
        }
    }
    bool fractional = false;
    if (r.p < r.end && *r.p == '.') {
        fractional = true;
        ++r.p;
        if (r.p == r.end || !is_digit(*r.p))
            return r.fail("invalid number");
        while (r.p < r.end && is_digit(*r.p))
            ++r.p;
    }
    if (r.p < r.end && (*r.p == 'e' || *r.p == 'E')) {
        fractional = true;
        ++r.p;
        if (r.p < r.end && (*r.p == '+' || *r.p == '-'))
            ++r.p;
        if (r.p == r.end || !is_digit(*r.p))
            return r.fail("invalid number");
        while (r.p < r.end && is_digit(*r.p))
            ++r.p;
    }
    if (!number)
        return true;
    constexpr std::uint64_t k_i64_min_magnitude = 9223372036854775808ull;
    if (!fractional && !overflow) {
        if (!negative) {
            *number = {Number::Kind::Unsigned, magnitude, 0};
            return true;
        }
        // -0 is left out because an integer can't keep its sign; it goes on as a float and is
        // described as `-0.0`. Magnitudes above 2^63 also go on, as they fit no signed 64-bit
        // integer.
        if (magnitude != 0 && magnitude <= k_i64_min_magnitude) {
            *number = {Number::Kind::Negative, magnitude, 0};
            return true;
        }
    }
    // Fractions, exponents, minus zero and integers beyond both ranges.
    double value = 0;
    auto [ptr, ec] = std::from_chars(start, r.p, value);
    // from_chars reports this for numbers too large and too small alike and leaves `value` unset.
    // strtod tells them apart: 1e400 gives infinity and fails, while 1e-400 gives a value at or
    // near zero and is kept.
    if (ec == std::errc::result_out_of_range) {
        // strtod needs a terminating null, which the borrowed text doesn't promise.
        std::string copy(start, r.p);
        // strtod sets errno on a range error but doesn't clear it on success, so an older value
        // would mislead the test below.
        errno = 0;
        value = std::strtod(copy.c_str(), nullptr);
        if (errno == ERANGE && (value == HUGE_VAL || value == -HUGE_VAL))
            return r.fail_at(start, "number out of range");
    } else if (ec != std::errc{} || ptr != r.p) {
        return r.fail_at(start, "invalid number");
    }
    *number = {Number::Kind::Float, 0, value};
    return true;
}

std::string describe_number(const Number& n)
{
    switch (n.kind) {
    case Number::Kind::Unsigned: return found_integer(n.magnitude, false);
    case Number::Kind::Negative: return found_integer(n.magnitude, true);
    case Number::Kind::Float: break;
    }
    return found_float(n.value);
}

bool expect_value_start(TextReader& r)
{
    r.skip_ws();
    if (r.p == r.end)
        return r.fail("EOF while parsing a value");
    return true;
}

// The value at the current position fails with the invalid-type text. A
// scalar is read first so that the text can name it, and a malformed one
// fails as a syntax fault instead.
bool invalid_type_here(TextReader& r, std::string_view expected)
{
    // Scanning moves the cursor past the scalar, so its start is kept for the error position. The
    // caller must make sure that a byte is there to look at.
    const char* at = r.p;
    std::string found;
    switch (*r.p) {
    case 'n':
        if (!read_ident(r, "null"))
            return false;
        found = "null";
        break;
    case 't':
        if (!read_ident(r, "true"))
            return false;
        found = found_bool(true);
        break;
    case 'f':
        if (!read_ident(r, "false"))
            return false;
        found = found_bool(false);
        break;
    case '"':
        r.text_buffer.clear();
        if (!scan_string(r, &r.text_buffer))
            return false;
        found = found_string(r.text_buffer);
        break;
    // Lists and objects are named by their opening bracket alone, so a fault inside one is not
    // reported here.
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: {
        if (*r.p != '-' && !is_digit(*r.p))
            return r.fail("expected value");
        Number n;
        if (!scan_number(r, &n))
            return false;
        found = describe_number(n);
    }
    }
    return r.fail_at(at, invalid_type_text(found, expected));
}

bool skip_value(TextReader& r);

bool skip_container(TextReader& r, char close)
{
    if (!r.enter())
        return false;
    ++r.p;
    bool first = true;
    for (;;) {
        r.skip_ws();
        if (r.p == r.end)
            return r.fail(close == ']' ? "EOF while parsing a list" : "EOF while parsing an object");
        // Testing for the close before the comma lets an empty container through and ends a filled
        // one.
        if (*r.p == close)
            break;
        if (!first) {
            if (*r.p != ',')
                return r.fail(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
            ++r.p;
            // Blanks after the comma are skipped here, so that `[1, ]` is reported as a trailing
            // comma and not as a missing value.
            if (!expect_value_start(r))
                return false;
            if (*r.p == close)
                return r.fail("trailing comma");
        }
        first = false;
        if (close == '}') {
            if (*r.p != '"')
                return r.fail("key must be a string");
            // Keys in skipped objects are checked for form only; they are neither decoded nor
            // compared, so repeats pass.
            if (!scan_string(r, nullptr))
                return false;
            r.skip_ws();
            if (r.p == r.end)
                return r.fail("EOF while parsing an object");
            if (*r.p != ':')
                return r.fail("expected `:`");
            ++r.p;
        }
        if (!skip_value(r))
            return false;
    }
    ++r.p;
    r.leave();
    return true;
}

bool skip_value(TextReader& r)
{
    if (!expect_value_start(r))
        return false;
    switch (*r.p) {
    case '"': return scan_string(r, nullptr);
    case 'n': return read_ident(r, "null");
    case 't': return read_ident(r, "true");
    case 'f': return read_ident(r, "false");
    case '[': return skip_container(r, ']');
    case '{': return skip_container(r, '}');
    default:
        // The null argument stops after the grammar check, so 1e400 under a foreign key is
        // accepted although it would be out of range in a field.
        if (*r.p == '-' || is_digit(*r.p))
            return scan_number(r, nullptr);
        return r.fail("expected value");
    }
}

// Field values by type.

bool read_value(TextReader& r, std::string& out)
{
    if (!expect_value_start(r))
        return false;
    if (*r.p != '"')
        return invalid_type_here(r, k_expect_string);
    // Decoded through the reader's buffer, so the field is allocated once at
    // its final size instead of growing escape by escape.
    std::string_view text;
    if (!scan_string(r, &r.text_buffer, &text))
        return false;
    // A null pointer means that the string had escapes and was decoded into the buffer. Either way
    // the text is copied, so the record doesn't depend on the input staying alive.
    out.assign(text.data() ? text : std::string_view(r.text_buffer));
    return true;
}

bool read_value(TextReader& r, bool& out)
{
    if (!expect_value_start(r))
        return false;
    if (*r.p == 't') {
        out = true;
        return read_ident(r, "true");
    }
    if (*r.p == 'f') {
        out = false;
        return read_ident(r, "false");
    }
    return invalid_type_here(r, k_expect_bool);
}

bool read_unsigned(TextReader& r, std::uint64_t max, std::string_view expected, std::uint64_t& out)
{
    if (!expect_value_start(r))
        return false;
    if (*r.p != '-' && !is_digit(*r.p))
        return invalid_type_here(r, expected);
    const char* at = r.p;
    Number n;
    if (!scan_number(r, &n))
        return false;
    // For a 32-bit field, 4294967296 and -1 are integers outside the range and give an invalid
    // value. 1.0 and 1e3 are floats by their spelling, so they give an invalid type even though
    // they are whole.
    switch (n.kind) {
    case Number::Kind::Unsigned:
        if (n.magnitude > max)
            return r.fail_at(at, invalid_value_text(describe_number(n), expected));
        out = n.magnitude;
        return true;
    case Number::Kind::Negative: return r.fail_at(at, invalid_value_text(describe_number(n), expected));
    case Number::Kind::Float: break;
    }
    return r.fail_at(at, invalid_type_text(describe_number(n), expected));
}

bool read_value(TextReader& r, std::uint64_t& out) { return read_unsigned(r, UINT64_MAX, k_expect_u64, out); }

bool read_value(TextReader& r, std::uint32_t& out)
{
    std::uint64_t wide = 0;
    if (!read_unsigned(r, UINT32_MAX, k_expect_u32, wide))
        return false;
    out = static_cast<std::uint32_t>(wide);
    return true;
}

bool read_value(TextReader& r, DateTime& out)
{
    if (!expect_value_start(r))
        return false;
    if (*r.p != '"')
        return invalid_type_here(r, k_expect_date_time);
    const char* at = r.p;
    r.text_buffer.clear();
    if (!scan_string(r, &r.text_buffer))
        return false;
    auto instant = parse_rfc3339(r.text_buffer);
    // The date is judged only after the string has been read in full, so its error is placed back
    // at the opening quote.
    if (!instant)
        return r.fail_at(at, instant.error());
    out = *instant;
    return true;
}

template <class T>
bool read_value(TextReader& r, std::optional<T>& out)
{
    if (!expect_value_start(r))
        return false;
    // No other JSON value starts with `n`, so one byte decides between empty and a value. Errors
    // from the inner read name the inner type, for example "a boolean" for an optional bool.
    if (*r.p == 'n') {
        out.reset();
        return read_ident(r, "null");
    }
    T inner{};
    if (!read_value(r, inner))
        return false;
    out = std::move(inner);
    return true;
}

// Declared ahead because lists and records nest in each other: a list of Problem holds records,
// each with a list of Sample.
template <class T>
bool read_value(TextReader& r, std::vector<T>& out);

template <class Record>
    requires requires { RecordTable<Record>::description; }
bool read_value(TextReader& r, Record& out);

template <class T>
bool read_value(TextReader& r, std::vector<T>& out)
{
    if (!expect_value_start(r))
        return false;
    if (*r.p != '[')
        return invalid_type_here(r, k_expect_sequence);
    if (!r.enter())
        return false;
    ++r.p;
    out.clear();
    bool first = true;
    for (;;) {
        r.skip_ws();
        if (r.p == r.end)
            return r.fail("EOF while parsing a list");
        if (*r.p == ']')
            break;
        if (!first) {
            if (*r.p != ',')
                return r.fail("expected `,` or `]`");
            ++r.p;
            if (!expect_value_start(r))
                return false;
            if (*r.p == ']')
                return r.fail("trailing comma");
        }
        first = false;
        // The element is created first and read in place, which saves a move. A failed read leaves
        // a partial last element, but the whole result is then dropped.
        out.emplace_back();
        if (!read_value(r, out.back()))
            return false;
    }
    ++r.p;
    r.leave();
    return true;
}

template <class Record, std::size_t I>
bool read_nth_field(TextReader& r, Record& record)
{
    return read_value(r, record.*(std::get<I>(RecordTable<Record>::fields).member));
}

template <class Record, std::size_t... I>
constexpr auto field_readers(std::index_sequence<I...>)
{
    return std::array<bool (*)(TextReader&, Record&), sizeof...(I)>{&read_nth_field<Record, I>...};
}

template <class Record>
bool read_field_at(TextReader& r, std::size_t index, Record& record)
{
    // One function pointer per field, in tuple order, turns a run-time index into a compile-time
    // one. There is no bounds check: `index` must be below field_count, as match_field and the
    // positional loop ensure.
    static constexpr auto readers = field_readers<Record>(std::make_index_sequence<field_count<Record>>{});
    return readers[index](r, record);
}

template <class Record>
bool read_object(TextReader& r, Record& record)
{
    if (!r.enter())
        return false;
    ++r.p;
    // One flag per known field, used both for spotting repeats and for finding missing keys.
    // Foreign keys have no flag, so a repeated foreign key is skipped each time.
    bool seen[field_count<Record>] = {};
    bool first = true;
    for (;;) {
        r.skip_ws();
        if (r.p == r.end)
            return r.fail("EOF while parsing an object");
        if (*r.p == '}')
            break;
        if (!first) {
            if (*r.p != ',')
                return r.fail("expected `,` or `}`");
            ++r.p;
            if (!expect_value_start(r))
                return false;
            if (*r.p == '}')
                return r.fail("trailing comma");
        }
        first = false;
        if (*r.p != '"')
            return r.fail("key must be a string");
        const char* key_at = r.p;
        std::string_view key;
        if (!read_key(r, key))
            return false;
        // The key view is needed only up to the duplicate check. Reading the value may meet nested
        // keys and overwrite the buffer behind it, so only the index is used afterwards.
        auto index = match_field<Record>(key);
        // A repeated key fails before its colon and value are looked at.
        if (index && seen[*index])
            return r.fail_at(key_at, duplicate_field_text(key));
        r.skip_ws();
        if (r.p == r.end)
            return r.fail("EOF while parsing an object");
        if (*r.p != ':')
            return r.fail("expected `:`");
        ++r.p;
        if (index) {
            if (!read_field_at(r, *index, record))
                return false;
            seen[*index] = true;
        } else if (!skip_value(r)) {
            return false;
        }
    }
    const char* close = r.p;
    ++r.p;
    r.leave();
    bool ok = true;
    std::size_t i = 0;
    // The fold visits the fields in declaration order with `i` in step. Once `ok` is false the
    // later fields are passed over, so the first missing one is reported.
    std::apply(
        [&](const auto&... field) {
            ((ok && !seen[i] && !is_optional_field<typename std::remove_cvref_t<decltype(field)>::type>
                  ? (void)(ok = r.fail_at(close, missing_field_text(field.key)))
                  : (void)0,
              ++i),
             ...);
        },
        RecordTable<Record>::fields);
    return ok;
}

template <class Record>
bool read_positional(TextReader& r, Record& record)
{
    if (!r.enter())
        return false;
    ++r.p;
    for (std::size_t i = 0; i < field_count<Record>; ++i) {
        r.skip_ws();
        if (r.p == r.end)
            return r.fail("EOF while parsing a list");
        // Ends too early: ["1"] read as a Sample gives invalid length 1, expected struct Sample
        // with 2 elements. Optional fields count too and need at least a null in their place.
        if (*r.p == ']')
            return r.fail(invalid_length_text(i, RecordTable<Record>::positional));
        if (i > 0) {
            if (*r.p != ',')
                return r.fail("expected `,` or `]`");
            ++r.p;
            if (!expect_value_start(r))
                return false;
            if (*r.p == ']')
                return r.fail("trailing comma");
        }
        if (!read_field_at(r, i, record))
            return false;
    }
    r.skip_ws();
    if (r.p == r.end)
        return r.fail("EOF while parsing a list");
    // All fields are filled at this point, so a comma is wrong in any case; looking past it only
    // selects the message.
    if (*r.p == ',') {
        ++r.p;
        r.skip_ws();
        return r.fail(r.p < r.end && *r.p == ']' ? "trailing comma" : "trailing characters");
    }
    if (*r.p != ']')
        return r.fail("trailing characters");
    ++r.p;
    r.leave();
    return true;
}

template <class Record>
    requires requires { RecordTable<Record>::description; }
bool read_value(TextReader& r, Record& out)
{
    if (!expect_value_start(r))
        return false;
    // Starts from a fresh record, so an optional key left out of the object can't keep a value
    // that `out` held before.
    out = Record{};
    if (*r.p == '{')
        return read_object(r, out);
    if (*r.p == '[')
        return read_positional(r, out);
    return invalid_type_here(r, RecordTable<Record>::description);
}

template <class T>
Result<T> read_whole_text(std::string_view text)
{
    TextReader r{.begin = text.data(), .p = text.data(), .end = text.data() + text.size()};
    T value{};
    if (!read_value(r, value))
        return fail(r.positioned());
    r.skip_ws();
    // Blanks may follow the value, but a second value or a stray bracket makes the whole text
    // fail, even though the first value was read.
    if (r.p != r.end) {
        r.fail("trailing characters");
        return fail(r.positioned());
    }
    return value;
}

} // namespace

// Settings are a single record at the top level, while the other four texts must be lists. As with
// nested records, the settings may also be given in positional form.
Result<AppSettings> parse_app_settings_text(std::string_view text) { return read_whole_text<AppSettings>(text); }
Result<std::vector<Problem>> parse_problem_text(std::string_view text) { return read_whole_text<std::vector<Problem>>(text); }
Result<std::vector<SolveRecord>> parse_solve_record_text(std::string_view text) { return read_whole_text<std::vector<SolveRecord>>(text); }
Result<std::vector<TrainingSession>> parse_training_session_text(std::string_view text)
{
    return read_whole_text<std::vector<TrainingSession>>(text);
}
Result<std::vector<Sample>> parse_sample_text(std::string_view text) { return read_whole_text<std::vector<Sample>>(text); }
