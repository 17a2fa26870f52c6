/*
 * Turns typed input into a problem record: ingest_problem reduces it to an identifier, fetches
 * that page with one GET and passes the body to read_problem_page, which finds the JSON and copies
 * the fields out. The small readers take pointers into the JSON tree, where null means absent, so
 * lookups chain without checks between them. Missing or ill-typed fields get defaults, while a
 * page without readable JSON or without a problem is an error.
 */
#include "ingest/ingest.hpp"

#include <memory>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/ucasemap.h>

#include "http/http.hpp"
#include "http/text_pattern.hpp"
#include "records/white_space.hpp"

using json = nlohmann::json;

namespace {

constexpr std::string_view k_user_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";
// The lazy `.*?` ends at the first closing script tag. `.` does not match a newline here, so the
// JSON has to lie on one line.
constexpr std::string_view k_context_pattern = R"(<script id="lentille-context"[^>]*>(?P<data>.*?)</script>)";
// Matched only to give the older page form its own error; the captured text is not read.
constexpr std::string_view k_injection_pattern =
    R"re(window\._feInjection\s*=\s*JSON\.parse\(decodeURIComponent\("(?P<data>[^"]+)"\)\))re";

std::string upper_case(std::string_view text)
{
    // ICU counts in 32-bit lengths; nothing typed into the dialog comes near.
    if (text.size() > static_cast<std::size_t>(INT32_MAX / 4))
        return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: the full mapping, the same in every user's language.
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
    if (U_FAILURE(status))
        return std::string(text);
    // Three output bytes per input byte; with the length check above, the size still fits ICU's
    // 32-bit count.
    std::string out(text.size() * 3 + 4, '\0');
    int32_t length = ucasemap_utf8ToUpper(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                          static_cast<int32_t>(text.size()), &status);
    // On overflow ICU still reports the full length needed, so the second call gets a buffer of
    // just that size. The missing terminator is then only a warning, which U_FAILURE lets pass.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        out.assign(static_cast<std::size_t>(length), '\0');
        length = ucasemap_utf8ToUpper(map.get(), out.data(), length, text.data(), static_cast<int32_t>(text.size()), &status);
    }
    if (U_FAILURE(status))
        return std::string(text);
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// A null or non-object parent gives null, as does a missing key, but a key that holds JSON null
// gives a non-null pointer. The result points into the tree and is valid only while the tree is.
const json* member(const json* object, std::string_view key)
{
    if (!object || !object->is_object())
        return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

struct Lookup {
    const json* object;
    std::string_view key;
};

// The first present key decides: its string, or the empty text.
std::optional<std::string> first_present(std::initializer_list<Lookup> lookups)
{
    // A present key with a non-string value, null included, still ends the search: later lookups
    // are not tried.
    for (const Lookup& lookup : lookups)
        if (const json* value = member(lookup.object, lookup.key))
            return value->is_string() ? value->get<std::string>() : std::string();
    return std::nullopt;
}

// Levels 1 to 7 pick labels[0] to labels[6], so 3 gives "普及/提高-". Anything else, such as 0, 8, a
// fraction or a missing value, gets the last text.
std::string difficulty_label(const json* value)
{
    static constexpr std::string_view labels[] = {"入门", "普及-", "普及/提高-", "普及+/提高", "提高+/省选-", "省选/NOI-", "NOI/NOI+/CTSC"};
    if (value && (value->is_number_integer()) && !(value->is_number_unsigned() && value->get<std::uint64_t>() > INT64_MAX)) {
        std::int64_t level = value->is_number_unsigned() ? static_cast<std::int64_t>(value->get<std::uint64_t>())
                                                         : value->get<std::int64_t>();
        if (level >= 1 && level <= 7)
            return std::string(labels[level - 1]);
    }
    return "暂无评定";
}

// Only the first entry counts: [1000, 2000] gives 1000. An absent or empty list, a negative number
// or a non-integer gives the fallback; 0 is kept.
std::uint64_t first_limit(const json* limits, std::string_view key, std::uint64_t fallback)
{
    const json* list = member(limits, key);
    if (!list || !list->is_array() || list->empty())
        return fallback;
    const json& first = list->front();
    if (first.is_number_unsigned())
        return first.get<std::uint64_t>();
    if (first.is_number_integer() && first.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(first.get<std::int64_t>());
    return fallback;
}

// Each inner array becomes one sample, in order: [["1 2", "3"], ["4"]] gives two, the second with
// an empty output. Elements that are not arrays are dropped.
std::vector<Sample> read_samples(const json* samples)
{
    std::vector<Sample> out;
    if (!samples || !samples->is_array())
        return out;
    auto text_at = [](const json& pair, std::size_t index) {
        return index < pair.size() && pair[index].is_string() ? pair[index].get<std::string>() : std::string();
    };
    for (const json& element : *samples)
        if (element.is_array())
            out.push_back({.input = text_at(element, 0), .output = text_at(element, 1)});
    return out;
}

// The authority of the origin: the web host, with its port when it names one.
std::string authority_of(std::string_view origin)
{
    if (auto scheme = origin.find("://"); scheme != std::string_view::npos)
        origin.remove_prefix(scheme + 3);
    return std::string(origin.substr(0, origin.find_first_of("/?#")));
}

} // namespace

std::string judge_marker(std::string_view origin)
{
    std::string domain = authority_of(origin);
    if (domain.starts_with("www."))
        domain.erase(0, 4);
    return upper_case(domain) + "/PROBLEM/";
}

// With the marker "HOST/PROBLEM/", " host/problem/p1001?x=1 " becomes "P1001": the cut starts
// behind the marker and ends at the "?". Input without the marker comes back whole, so "p1001"
// also gives "P1001".
std::string normalize_problem_id(std::string_view input, std::string_view marker)
{
    input.remove_prefix(leading_white_space(input));
    input.remove_suffix(trailing_white_space(input));
    std::string upper = upper_case(input);
    std::size_t at = upper.find(marker);
    if (at == std::string::npos)
        return upper;
    std::string_view rest = std::string_view(upper).substr(at + marker.size());
    return std::string(rest.substr(0, rest.find_first_of("/?#")));
}

Result<Problem> read_problem_page(std::string_view body, const std::string& id, const std::string& source_url)
{
    // Owns the tree that the pointers below reach into, so it must stay unchanged until the
    // Problem is built.
    json page;
    if (auto whole = http::parse_json_text(body)) {
        page = std::move(*whole);
    } else if (auto data = http::find_named_group(k_context_pattern, body, "data")) {
        auto parsed = http::parse_json_text(*data);
        if (!parsed)
            return fail(fmt::format("Failed to parse lentille-context JSON: {}", parsed.error()));
        page = std::move(*parsed);
    } else if (http::find_named_group(k_injection_pattern, body, "data")) {
        return fail("Failed to parse Luogu response: found the older window._feInjection page form, which is not supported");
    } else {
        return fail("Failed to parse Luogu response: Neither JSON nor lentille-context found in HTML");
    }

    // The fallback is for an absent key only: a "currentData" holding null is still taken, and
    // then no problem is found in it.
    const json* holder = member(&page, "currentData");
    if (!holder)
        holder = member(&page, "data");
    const json* problem = member(holder, "problem");
    if (!problem)
        return fail("Invalid Luogu problem response structure");

    const json* content = member(problem, "content");
    if (!content)
        content = member(problem, "contenu");
    const json* limits = member(problem, "limits");

    const json* title = member(problem, "title");
    if (!title)
        title = member(problem, "name");
    // A title that is absent or not a string falls back to the identifier; value_or supplies the
    // empty text when none of a field's keys is present.
    return Problem{
        .id = id,
        .title = title && title->is_string() ? title->get<std::string>() : id,
        .oj = "Luogu",
        .difficulty = difficulty_label(member(problem, "difficulty")),
        .tags = {},
        .timeLimitMs = first_limit(limits, "time", 1000),
        .memoryLimitKb = first_limit(limits, "memory", 128000),
        .descriptionMd = first_present({{content, "description"}, {problem, "description"}}).value_or(""),
        .inputFormat = first_present({{content, "formatI"}, {content, "inputFormat"}, {problem, "inputFormat"}, {problem, "formatI"}})
                           .value_or(""),
        .outputFormat = first_present({{content, "formatO"}, {content, "outputFormat"}, {problem, "outputFormat"}, {problem, "formatO"}})
                            .value_or(""),
        .samples = read_samples(member(problem, "samples")),
        .hint = first_present({{content, "hint"}, {problem, "hint"}}).value_or(""),
        .sourceUrl = source_url,
        .isFavorite = false,
        .lastPracticed = std::nullopt,
    };
}

Result<Problem> ingest_problem(std::string_view input, const IngestOptions& options)
{
    std::string id = normalize_problem_id(input, judge_marker(options.origin));
    // The identifier names one page under "/problem/" whatever it holds.
    std::string url = fmt::format("{}/problem/{}", options.origin, http::path_segment(id));

    auto client = http::Client::make({
        .default_headers = {{"User-Agent", std::string(k_user_agent)}},
        .cookies = http::Cookies::On,
        .stall_timeout = options.stall_timeout,
    });
    if (!client)
        return fail(fmt::format("Failed to build HTTP client: {}", client.error().describe()));

    auto response = client->send({.method = http::Method::Get, .url = url});
    if (!response)
        return fail(fmt::format("Network error fetching problem {}: {}", id, response.error().describe()));
    // Checked before the body is read, so an error page is not parsed as a problem.
    if (!response->head.is_success())
        return fail(fmt::format("Luogu server returned status {}", http::status_text(response->head.status)));
    auto body = response->text();
    if (!body)
        return fail(fmt::format("Failed to read response body: {}", body.error().describe()));
    return read_problem_page(*body, id, url);
}
