/*
 * Converts between RFC 3339 text and an instant held as UTC seconds since 1970 plus nanoseconds.
 * parse_rfc3339 moves a Scanner over the text from left to right, then checks the date against the
 * calendar and turns it into a day count with days_from_civil; append_rfc3339 goes back through
 * civil_from_days. Both directions rely on one convention for leap seconds, nanoseconds of
 * 1,000,000,000 or more, and must change together.
 */
#include "date_time.hpp"

#include <chrono>
#include <cstdio>

#include "white_space.hpp"

namespace {

constexpr std::string_view k_invalid = "input contains invalid characters";
constexpr std::string_view k_too_short = "premature end of input";
constexpr std::string_view k_too_long = "trailing input";
constexpr std::string_view k_out_of_range = "input is out of range";
// Used for a day that its month lacks, such as 02-30; day 32 has already failed as out of range.
constexpr std::string_view k_impossible = "no possible date and time matching input";

// The widest calendar the reader accepts; every instant in it can be written.
constexpr std::int64_t k_min_year = -262144;
constexpr std::int64_t k_max_year = 262143;

// Only the blanks around JSON values; wider Unicode white space is refused.
std::size_t leading_blanks(std::string_view s)
{
    std::size_t n = 0;
    while (n < s.size() && is_json_blank(s[n]))
        ++n;
    return n;
}

// Counts days from 1970-01-01, negative before it. Years start in March here, so the leap day
// comes last and one formula gives the month starts. For 2000-03-01, era is 5 and doe 0, which
// gives 5 * 146097 - 719468 = 11017.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    // Rounds down where plain division would round towards zero: year -1 gives era -1 and yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// The inverse of days_from_civil. For z = 0, doe is 135080, yoe 369, doy 306 and mp 10: day 1 of
// month 1, and the March-based year 1969 becomes 1970.
constexpr Civil civil_from_days(std::int64_t z)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take out the leap days so far; without them the last day of an era, doe
    // 146096, would give year 400 instead of 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

constexpr unsigned days_in_month(std::int64_t y, unsigned m)
{
    constexpr unsigned k_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : k_days[m - 1];
}

// `s` is the unread rest of the text. A step that returns false has set `error`, so steps chain
// with && and the first failure keeps its text; `s` may then stand midway and must not be read on.
struct Scanner {
    std::string_view s;
    std::string_view error;

    bool fail(std::string_view why)
    {
        error = why;
        return false;
    }
    void skip_space() { s.remove_prefix(leading_blanks(s)); }

    // At least `min` and at most `max` ASCII digits.
    bool number(std::size_t min, std::size_t max, std::int64_t& value)
    {
        if (s.size() < min)
            return fail(k_too_short);
        std::int64_t n = 0;
        std::size_t i = 0;
        for (; i < max && i < s.size(); ++i) {
            char c = s[i];
            if (c < '0' || c > '9')
                break;
            // Tested before multiplying, because year() allows any number of digits after a sign.
            if (n > (INT64_MAX - (c - '0')) / 10)
                return fail(k_out_of_range);
            n = n * 10 + (c - '0');
        }
        if (i < min)
            return fail(k_invalid);
        s.remove_prefix(i);
        value = n;
        return true;
    }

    // One digit is enough, so "2024-1-5" reads as 2024-01-05, and blanks before the number are
    // skipped.
    bool field(std::int64_t& value, std::int64_t lo, std::int64_t hi)
    {
        skip_space();
        if (!number(1, 2, value))
            return false;
        return value >= lo && value <= hi ? true : fail(k_out_of_range);
    }

    bool literal(char c)
    {
        skip_space();
        if (s.empty())
            return fail(k_too_short);
        if (s.front() != c)
            return fail(k_invalid);
        s.remove_prefix(1);
        return true;
    }

    // Without a sign at most four digits are taken, so a year above 9999 needs one, as in
    // "+12024". The calendar's range is checked later, in parse_rfc3339.
    bool year(std::int64_t& value)
    {
        skip_space();
        if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
            bool negative = s.front() == '-';
            s.remove_prefix(1);
            if (!number(1, SIZE_MAX, value))
                return false;
            if (negative)
                value = -value;
            return true;
        }
        return number(1, 4, value);
    }

    bool fraction(std::int64_t& nanos)
    {
        nanos = 0;
        if (s.empty() || s.front() != '.')
            return true;
        s.remove_prefix(1);
        std::size_t before = s.size();
        if (!number(1, 9, nanos))
            return false;
        static constexpr std::int64_t k_scale[] = {0, 100'000'000, 10'000'000, 1'000'000, 100'000, 10'000, 1'000, 100, 10, 1};
        // Scales by the count of digits read: ".25" gives 25 from two digits, times 10,000,000.
        // Digits after the ninth are then dropped without rounding.
        nanos *= k_scale[before - s.size()];
        while (!s.empty() && s.front() >= '0' && s.front() <= '9')
            s.remove_prefix(1);
        return true;
    }

    // Gives seconds east of UTC: "+05:30" becomes 19800.
    bool offset(std::int64_t& seconds)
    {
        if (s.size() >= 3 && (s[0] | 0x20) == 'u' && (s[1] | 0x20) == 't' && (s[2] | 0x20) == 'c') {
            s.remove_prefix(3);
            seconds = 0;
            return true;
        }
        if (s.empty())
            return fail(k_too_short);
        if (s.front() == 'Z' || s.front() == 'z') {
            s.remove_prefix(1);
            seconds = 0;
            return true;
        }
        bool negative;
        if (s.front() == '+' || s.front() == '-') {
            negative = s.front() == '-';
            s.remove_prefix(1);
        } else if (s.starts_with("\u2212")) {
            negative = true;
            // U+2212, the typographic minus sign, takes three bytes in UTF-8.
            s.remove_prefix(3);
        } else {
            return fail(k_invalid);
        }
        auto two_digits = [&](std::int64_t& value, char max_first) {
            if (s.size() < 2)
                return fail(k_too_short);
            if (s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9')
                return fail(k_invalid);
            if (s[0] > max_first)
                return fail(k_out_of_range);
            value = (s[0] - '0') * 10 + (s[1] - '0');
            s.remove_prefix(2);
            return true;
        };
        std::int64_t hours = 0, minutes = 0;
        if (!two_digits(hours, '9'))
            return false;
        // Colons and blanks may part hours and minutes in any mix, or be absent: "+0530" and "+05
        // : 30" read alike.
        for (;;) {
            if (!s.empty() && s.front() == ':') {
                s.remove_prefix(1);
                continue;
            }
            std::size_t space = leading_blanks(s);
            if (space == 0)
                break;
            s.remove_prefix(space);
        }
        if (!two_digits(minutes, '5'))
            return false;
        seconds = hours * 3600 + minutes * 60;
        // The first digit of the hours was not limited, so this refuses offsets of a day or more;
        // 23:59 is the widest.
        if (seconds >= 86400)
            return fail(k_out_of_range);
        if (negative)
            seconds = -seconds;
        return true;
    }
};

} // namespace

Result<DateTime> parse_rfc3339(std::string_view text)
{
    Scanner sc{text, {}};
    std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, nanos = 0, offset = 0;
    bool ok = sc.year(year) && sc.literal('-') && sc.field(month, 1, 12) && sc.literal('-') && sc.field(day, 1, 31);
    if (ok) {
        if (sc.s.empty())
            return fail(std::string(k_too_short));
        // A blank may stand for the T but not precede it: in "2024-01-05 T10:00:00Z" the blank is
        // taken as the separator and the T then fails as a digit.
        char sep = sc.s.front();
        if (sep != 'T' && sep != 't' && sep != ' ')
            return fail(std::string(k_invalid));
        sc.s.remove_prefix(1);
        ok = sc.field(hour, 0, 23) && sc.literal(':') && sc.field(minute, 0, 59) && sc.literal(':')
             && sc.field(second, 0, 60) && sc.fraction(nanos);
    }
    if (ok) {
        sc.skip_space();
        ok = sc.offset(offset);
    }
    if (!ok)
        return fail(std::string(sc.error));
    sc.skip_space();
    if (!sc.s.empty())
        return fail(std::string(k_too_long));
    // Must come before days_from_civil, whose arithmetic could overflow on the huge years that
    // year() lets through.
    if (year < k_min_year || year > k_max_year)
        return fail(std::string(k_out_of_range));
    if (day > days_in_month(year, static_cast<unsigned>(month)))
        return fail(std::string(k_impossible));

    // Second 60 is a leap second: it is kept as second 59 plus a whole second
    // of nanoseconds.
    bool leap = second == 60;
    std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // Local time east of UTC is ahead, so the offset is subtracted: 00:30 at +01:00 is 23:30 UTC
    // the day before.
    std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + (leap ? 59 : second) - offset;
    constexpr std::int64_t k_min = days_from_civil(k_min_year, 1, 1) * 86400;
    constexpr std::int64_t k_max = days_from_civil(k_max_year, 12, 31) * 86400 + 86399;
    // The offset can carry a date at the calendar's edge beyond it, so the range is tested again
    // in UTC.
    if (seconds < k_min || seconds > k_max)
        return fail(std::string(k_out_of_range));
    return DateTime{.seconds = seconds, .nanos = static_cast<std::uint32_t>(nanos + (leap ? 1'000'000'000 : 0))};
}

void append_rfc3339(std::string& out, DateTime instant)
{
    // Rounds down so that `rest` stays within 0 to 86399 before 1970 too: -1 gives day -1 and rest
    // 86399, which is 23:59:59.
    std::int64_t days = instant.seconds >= 0 ? instant.seconds / 86400 : (instant.seconds - 86399) / 86400;
    std::int64_t rest = instant.seconds - days * 86400;
    Civil date = civil_from_days(days);
    unsigned nanos = instant.nanos;
    unsigned second = static_cast<unsigned>(rest % 60);
    // Turns a leap second back into second 60. Offsets are whole minutes, so a parsed one still
    // falls on second 59 here.
    if (nanos >= 1'000'000'000) {
        nanos -= 1'000'000'000;
        second += 1;
    }
    char buf[80];
    int n;
    // Other years get a sign, which year() needs to read them back: 12024 becomes "+12024" and -5
    // becomes "-0005".
    if (date.year >= 0 && date.year <= 9999)
        n = std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(date.year));
    else
        n = std::snprintf(buf, sizeof buf, "%+05lld", static_cast<long long>(date.year));
    n += std::snprintf(buf + n, sizeof buf - n, "-%02u-%02uT%02u:%02u:%02u", date.month, date.day,
                       static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest / 60 % 60), second);
    // Writes 3, 6 or 9 digits, the fewest of these that lose nothing: 250,000,000 gives ".250" and
    // 1,500 gives ".000001500".
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0)
            n += std::snprintf(buf + n, sizeof buf - n, ".%03u", nanos / 1'000'000);
        else if (nanos % 1'000 == 0)
            n += std::snprintf(buf + n, sizeof buf - n, ".%06u", nanos / 1'000);
        else
            n += std::snprintf(buf + n, sizeof buf - n, ".%09u", nanos);
    }
    // Overwrites the terminating null, so the text is appended by its length.
    buf[n++] = 'Z';
    out.append(buf, static_cast<std::size_t>(n));
}

std::string format_rfc3339(DateTime instant)
{
    std::string out;
    append_rfc3339(out, instant);
    return out;
}

DateTime now_utc()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // floor keeps the remainder from going negative, even for a clock set before 1970, so the
    // unsigned cast below holds.
    auto secs = std::chrono::floor<std::chrono::seconds>(since);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
    return DateTime{.seconds = secs.count(), .nanos = static_cast<std::uint32_t>(nanos.count())};
}
