/*
 * Runs one PCRE2 pattern over one text and hands back views into that text. find_named_group
 * builds a Search, asks next for the first match, then reads the group from the match data that
 * next filled. A pattern that does not compile, a failed allocation, bad UTF-8 and a spent budget
 * all come out as no match.
 */
#include "http/text_pattern.hpp"

#include <cstdint>
#include <memory>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace http {
namespace {

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct MatchContextDeleter {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};

// Steps left for a whole Search. Nothing refills it between calls of next, so later matches draw
// on what earlier ones left.
struct Budget {
    std::uint64_t left;
};

// The engine's own match limit counts per start position; this counts all.
int spend_step(pcre2_callout_block*, void* budget)
{
    auto& b = *static_cast<Budget*>(budget);
    // A negative return makes pcre2_match give up with that code, which next turns into no match.
    if (b.left == 0)
        return PCRE2_ERROR_CALLOUT;
    --b.left;
    return 0;
}

class Search {
public:
    // Automatic callouts make spend_step run before each pattern item the engine tries. A text of
    // 1,000 bytes gets 16 * 1,000 + 1,000,000 = 1,016,000 steps.
    Search(std::string_view pattern, std::string_view text) : text_(text), budget_{16 * text.size() + 1'000'000}
    {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                  PCRE2_UTF | PCRE2_UCP | PCRE2_AUTO_CALLOUT, &error, &offset, nullptr));
        if (!code_)
            return;
        match_.reset(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
        context_.reset(pcre2_match_context_create(nullptr));
        // The context holds the address of budget_, so a Search has to stay where it was built.
        if (context_)
            pcre2_set_callout(context_.get(), &spend_step, &budget_);
    }

    // The next match at or after `from`: its whole span, or none.
    std::optional<std::pair<std::size_t, std::size_t>> next(std::size_t from)
    {
        if (!code_ || !match_ || !context_ || from > text_.size())
            return std::nullopt;
        // The first match checks the whole text's UTF-8; later ones start at a
        // character boundary of that checked text, and checking it again each
        // time would make a text with many matches cost its square.
        int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(text_.data()), text_.size(), from,
                             utf_checked_ ? PCRE2_NO_UTF_CHECK : 0, match_.get(), context_.get());
        if (rc < 0)
            return std::nullopt;
        utf_checked_ = true;
        PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_.get());
        return std::pair{ovector[0], ovector[1]};
    }

    // Call it only after next has returned a match, since it reads code_ and match_ unchecked.
    std::optional<std::string_view> group(std::string_view name) const
    {
        // PCRE2 wants a zero-terminated name, which a string_view does not promise.
        std::string key(name);
        int number = pcre2_substring_number_from_name(code_.get(), reinterpret_cast<PCRE2_SPTR>(key.c_str()));
        if (number < 0 || static_cast<std::uint32_t>(number) >= pcre2_get_ovector_count(match_.get()))
            return std::nullopt;
        PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_.get());
        // A group may exist in the pattern yet take no part in the match. Offsets lie in pairs:
        // group 1 is at ovector[2] and ovector[3].
        if (ovector[2 * number] == PCRE2_UNSET)
            return std::nullopt;
        return text_.substr(ovector[2 * number], ovector[2 * number + 1] - ovector[2 * number]);
    }

private:
    std::string_view text_;
    bool utf_checked_ = false;
    Budget budget_;
    std::unique_ptr<pcre2_code, CodeDeleter> code_;
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> match_;
    std::unique_ptr<pcre2_match_context, MatchContextDeleter> context_;
};

} // namespace

std::optional<std::string_view> find_named_group(std::string_view pattern, std::string_view text, std::string_view group)
{
    Search search(pattern, text);
    if (!search.next(0))
        return std::nullopt;
    return search.group(group);
}

} // namespace http
