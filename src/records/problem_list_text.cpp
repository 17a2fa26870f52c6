#include "problem_list_text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include "date_time.hpp"
#include "field_tables.hpp"
#include "hex_digit.hpp"
#include "json_scan.hpp"
#include "json_writer.hpp"
#include "utf8.hpp"

// The matcher accepts only the pretty writer's own layout (two-blank indent,
// keys in table order, the writer's escapes), so whatever it accepts reads
// into exactly the records that would write this text again. Everything else
// (a hand-edited file, foreign keys, other spacing) is refused, not judged.

namespace {

constexpr std::string_view k_blanks = "                ";

struct Matcher {
    const char* begin;
    const char* p;
    const char* end;
    std::string_view wanted; // the wanted id as the writer writes it, quotes included
    FavoriteMark mark{};

    bool lit(std::string_view s)
    {
        if (static_cast<std::size_t>(end - p) < s.size() || std::memcmp(p, s.data(), s.size()) != 0)
            return false;
        p += s.size();
        return true;
    }

    bool line(unsigned depth)
    {
        const std::size_t n = 2 * static_cast<std::size_t>(depth);
        return n <= k_blanks.size() && lit("\n") && lit(k_blanks.substr(0, n));
    }

    bool begin_element(bool first, unsigned depth)
    {
        return (first || lit(",")) && line(depth);
    }

    // A string in the writer's escapes only. Its UTF-8 was checked with the
    // whole text's.
    bool string(std::string_view* span = nullptr)
    {
        const char* start = p;
        if (!lit("\""))
            return false;
        for (;;) {
            p = json_scan::find_escape(p, end);
            if (p == end)
                return false;
            if (*p == '"')
                break;
            if (*p != '\\' || !escape())
                return false; // a raw control character, or an escape the writer does not make
        }
        ++p;
        if (span)
            *span = std::string_view(start, static_cast<std::size_t>(p - start));
        return true;
    }

    // After a backslash: one of the escapes that the writer itself makes.
    bool escape()
    {
        if (end - p < 2)
            return false;
        switch (p[1]) {
        case '"': case '\\': case 'b': case 't': case 'n': case 'f': case 'r':
            p += 2;
            return true;
        case 'u': break;
        default: return false;
        }
        if (end - p < 6 || p[2] != '0' || p[3] != '0' || (p[4] != '0' && p[4] != '1'))
            return false;
        // The writer's hexadecimal digits are lower case.
        const int digit = p[5] >= 'A' && p[5] <= 'F' ? -1 : hex_digit_value(p[5]);
        if (digit < 0)
            return false;
        const int code = (p[4] - '0') * 16 + digit;
        // These five have short forms, which the writer uses instead.
        if (code == '\b' || code == '\t' || code == '\n' || code == '\f' || code == '\r')
            return false;
        p += 6;
        return true;
    }

    bool value(std::string&, unsigned) { return string(); }

    bool value(std::uint64_t&, unsigned)
    {
        const char* start = p;
        if (p < end && *p == '0') {
            ++p;
        } else {
            while (p < end && *p >= '0' && *p <= '9')
                ++p;
        }
        const auto n = static_cast<std::size_t>(p - start);
        constexpr std::string_view k_max = "18446744073709551615";
        return n > 0 && (n < k_max.size() || (n == k_max.size() && std::memcmp(start, k_max.data(), n) <= 0));
    }

    bool value(bool& flag, unsigned)
    {
        flag = lit("true");
        return flag || lit("false");
    }

    bool value(std::optional<DateTime>&, unsigned)
    {
        if (lit("null"))
            return true;
        std::string_view span;
        if (!string(&span))
            return false;
        // Only the writer's own form of the instant writes back the same.
        const auto inner = span.substr(1, span.size() - 2);
        if (inner.find('\\') != std::string_view::npos)
            return false;
        auto instant = parse_rfc3339(inner);
        return instant && format_rfc3339(*instant) == inner;
    }

    template <class T>
    bool value(std::vector<T>&, unsigned depth)
    {
        if (lit("[]"))
            return true;
        if (!lit("["))
            return false;
        for (bool first = true;; first = false) {
            T element{};
            if (!begin_element(first, depth + 1) || !value(element, depth + 1))
                return false;
            if (p == end || *p != ',')
                break;
        }
        return line(depth) && lit("]");
    }

    template <class Record>
        requires requires { RecordTable<Record>::fields; }
    bool value(Record&, unsigned depth)
    {
        if (!lit("{"))
            return false;
        bool first = true;
        bool is_wanted = false;
        const bool ok = std::apply(
            [&](const auto&... field) { return (this->template field<Record>(field, first, is_wanted, depth) && ...); },
            RecordTable<Record>::fields);
        return ok && line(depth) && lit("}");
    }

    template <class Record, class F>
    bool field(const F& f, bool& first, bool& is_wanted, unsigned depth)
    {
        if (!begin_element(first, depth + 1) || !lit("\"") || !lit(f.key) || !lit("\": "))
            return false;
        first = false;
        typename F::type scratch{};
        if constexpr (std::is_same_v<Record, Problem> && std::is_same_v<typename F::type, std::string>) {
            if (f.member == &Problem::id) {
                std::string_view span;
                if (!string(&span))
                    return false;
                is_wanted = !mark.found && span == wanted;
                return true;
            }
        }
        if constexpr (std::is_same_v<Record, Problem> && std::is_same_v<typename F::type, bool>) {
            if (f.member == &Problem::isFavorite && is_wanted) {
                const auto at = static_cast<std::size_t>(p - begin);
                if (!value(scratch, depth + 1))
                    return false;
                mark = {.found = true, .at = at, .was_favorite = scratch};
                return true;
            }
        }
        return value(scratch, depth + 1);
    }
};

// Problems follow one another as "\n  },\n  {": a line feed is never raw
// inside a string, and only the list's own elements stand two blanks in.
constexpr std::string_view k_between_problems = "\n  },\n  {";
constexpr std::size_t k_min_part = 1u << 20;
constexpr std::size_t k_max_parts = 4;

struct Part {
    std::string_view text; // from the line feed before a problem, or from "[" for the first
    bool first;
    bool last;
    std::size_t offset;    // of `text` in the whole
};

// One run of whole problems; the first part also takes "[", the last "\n]".
std::optional<FavoriteMark> match_part(const Part& part, std::string_view wanted)
{
    if (!is_valid_utf8(part.text))
        return std::nullopt;
    Matcher m{.begin = part.text.data(), .p = part.text.data(), .end = part.text.data() + part.text.size(), .wanted = wanted};
    if (part.first && !m.lit("["))
        return std::nullopt;
    const char* stop = part.last ? m.end - 2 : m.end;
    for (bool first = true; m.p < stop; first = false) {
        Problem problem;
        if (!m.begin_element(first, 1) || !m.value(problem, 1))
            return std::nullopt;
    }
    if (m.p != stop || (part.last && !(m.line(0) && m.lit("]"))))
        return std::nullopt;
    if (m.mark.found)
        m.mark.at += part.offset;
    return m.mark;
}

// Cuts a large text before the commas between problems, so that the parts
// can be matched side by side.
std::vector<Part> parts_of(std::string_view text)
{
    std::vector<Part> parts;
    const std::size_t count = std::min(k_max_parts, std::max<std::size_t>(1, text.size() / k_min_part));
    std::size_t from = 0;
    for (std::size_t k = 1; k < count; ++k) {
        const std::size_t cut = text.find(k_between_problems, std::max(from, k * text.size() / count));
        if (cut == std::string_view::npos)
            break;
        const std::size_t comma = cut + 4; // after "\n  }"
        parts.push_back({text.substr(from, comma - from), from == 0, false, from});
        from = comma + 1;
    }
    parts.push_back({text.substr(from), from == 0, true, from});
    return parts;
}

} // namespace

std::optional<FavoriteMark> find_favorite_mark(std::string_view text, std::string_view problem_id)
{
    if (text == "[]")
        return FavoriteMark{};
    if (text.size() < 4 || !text.starts_with("[\n") || !text.ends_with("\n]"))
        return std::nullopt;
    const std::string wanted = json_string(problem_id);
    const auto parts = parts_of(text);
    std::vector<std::optional<FavoriteMark>> marks(parts.size());
    {
        std::vector<std::jthread> helpers;
        for (std::size_t k = 1; k < parts.size(); ++k) {
            try {
                helpers.emplace_back([&, k] { marks[k] = match_part(parts[k], wanted); });
            } catch (const std::system_error&) {
                marks[k] = match_part(parts[k], wanted); // no thread to be had: here, then
            }
        }
        marks[0] = match_part(parts[0], wanted);
    }
    FavoriteMark mark;
    for (const auto& m : marks) {
        if (!m)
            return std::nullopt;
        if (m->found && !mark.found)
            mark = *m;
    }
    return mark;
}

std::array<std::string_view, 3> flipped_pretty_pieces(std::string_view text, const FavoriteMark& mark)
{
    if (!mark.found)
        return {text, {}, {}};
    return {text.substr(0, mark.at), mark.new_text(), text.substr(mark.at + mark.old_text().size())};
}

void compact_with_flipped_mark(std::string& text, const FavoriteMark& mark)
{
    // Outside strings the pretty layout adds only blanks and line feeds, and
    // the compact text is behind the pretty one from the first line feed on,
    // so it can be written over it as it is read.
    char* w = text.data();
    const char* r = text.data();
    const char* end = r + text.size();
    const char* flip = mark.found ? r + mark.at : nullptr;
    while (r < end) {
        const char c = *r;
        if (c == '"') {
            const char* start = r++;
            for (;;) {
                r = json_scan::find_escape(r, end);
                if (r == end || *r == '"')
                    break;
                r += 2; // a backslash and the character after it
            }
            r = r == end ? end : r + 1;
            std::memmove(w, start, static_cast<std::size_t>(r - start));
            w += r - start;
        } else if (c == ' ' || c == '\n') {
            ++r;
        } else if (r == flip) {
            const auto now = mark.new_text();
            std::memmove(w, now.data(), now.size());
            w += now.size();
            r += mark.old_text().size();
        } else {
            *w++ = *r++;
        }
    }
    text.resize(static_cast<std::size_t>(w - text.data()));
}
