// The favourite toggle on the pretty text under libFuzzer: whatever it takes
// must read to records that write that very text, and its two answers must be
// what the way through records gives; and a text that is the writer's own
// must be taken. The whole-text UTF-8 check must agree with the readers'.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/file_reader.hpp"
#include "records/json_writer.hpp"
#include "records/problem_list_text.hpp"
#include "records/utf8.hpp"

#include "../tests/records/pretty_toggle.hpp"

namespace {

[[noreturn]] void broken(const char* what)
{
    __builtin_printf("fuzz check failed: %s\n", what);
    __builtin_abort();
}

// The writer's own text of a small list, for splicing the input into.
std::string base_text()
{
    Problem p{.id = "P1", .title = "a\"b\\c\x01\t😀", .oj = "Luogu", .difficulty = "入门", .tags = {"x", ""},
              .timeLimitMs = 1000, .memoryLimitKb = 131072, .descriptionMd = "d\n", .inputFormat = "", .outputFormat = "",
              .samples = {{.input = "1 2\n", .output = "3\n"}}, .hint = "", .sourceUrl = "", .isFavorite = false,
              .lastPracticed = DateTime{.seconds = 1714521600, .nanos = 5}};
    Problem q = p;
    q.id = "P2";
    q.tags = {};
    q.samples = {};
    q.isFavorite = true;
    q.lastPracticed = std::nullopt;
    return write_problem_list_pretty({p, q, p}).value();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string base = base_text();
    if (size < 2)
        return 0;
    std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
    if (is_valid_utf8(input) != is_valid_utf8_by_sequences(input))
        broken("the whole-text UTF-8 check disagrees with the sequence check");
    std::string text;
    if (data[0] & 1) {
        std::size_t at = (std::size_t{data[1]} * 37) % (base.size() + 1);
        std::size_t cut = std::min(base.size(), at + (data[0] >> 1) % 8);
        text.append(base.substr(0, at)).append(input).append(base.substr(cut));
    } else {
        text.assign(input);
    }
    auto read = parse_problem_text(text);
    const bool own = read && write_problem_list_pretty(*read).value() == text;
    // The id to flip: one of the list's, or one that no problem has.
    std::string id = "none";
    if (read && !read->empty() && (data[0] & 2))
        id = (*read)[data[1] % read->size()].id;

    auto toggled = toggle_favorite_in_pretty_text(text, id);
    if (!toggled) {
        if (own)
            broken("the writer's own text was refused");
        return 0;
    }
    if (!own)
        broken("a text that is not the writer's own was taken");
    auto list = *read;
    for (auto& p : list) {
        if (p.id == id) {
            p.isFavorite = !p.isFavorite;
            break;
        }
    }
    if (toggled->pretty != write_problem_list_pretty(list).value())
        broken("the stored text differs from the record way's");
    if (toggled->compact != encode_problem_list_response(list).value())
        broken("the reply differs from the record way's");
    return 0;
}
