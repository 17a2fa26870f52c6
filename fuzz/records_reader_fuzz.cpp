// Data-file reader under libFuzzer: no input may crash or leak; whatever
// reads is written in both layouts and read back to an equal record; and
// whatever reads is also valid JSON whose value tree reads to that record.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/arg_reader.hpp"
#include "records/file_reader.hpp"
#include "records/json_writer.hpp"

namespace {

// Ends the process abnormally, which libFuzzer reports together with the input that led here.
[[noreturn]] void broken(const char* what)
{
    __builtin_printf("fuzz check failed: %s\n", what);
    std::abort();
}

// Texts that read, for splicing the input into; they let the fuzzer reach
// deep record paths without first finding the shape of a record.
constexpr std::string_view k_bases[] = {
    R"([{"id":"P1","title":"t","oj":"Luogu","difficulty":"","tags":["a"],"timeLimitMs":1000,"memoryLimitKb":128,)"
    R"("descriptionMd":"d","inputFormat":"","outputFormat":"","samples":[{"input":"1","output":"2"}],"hint":"",)"
    R"("sourceUrl":"","isFavorite":false,"lastPracticed":"2024-05-01T08:00:00.5+08:00"}])",
    R"([["s","P1","Luogu","t","d","2024-05-01T08:00:00Z",1,2,"AC"],{"id":"s","problemId":"P1","oj":"o","title":"t",)"
    R"("difficulty":"d","solvedAt":"2024-05-01 08:00:00 utc","timeMs":1,"memoryKb":2,"verdict":"AC"}])",
    R"([{"id":"1","title":"t","date":"d","problemIds":["P1"],"completed":true,"x":{"y":[null,1.5e3,"\u00e9"]}}])",
    R"({"isFirstRun":null,"theme":"t","compilerPath":"g++","compilerFlags":["-O2"],"enableCodeTemplate":false,)"
    R"("codeTemplate":"","aiBaseUrl":"","aiApiKey":"","aiModel":"","preferTerminalRun":false,"dailyGoal":1,)"
    R"("autoSave":true,"fontSize":14,"fontFamily":"f"})",
};

// Called once for each layout with the same text reader, so the pretty and the compact form must
// both come back as the record they were written from.
template <class T, class ReadText, class Write>
void check_written(const T& value, ReadText read_text, Write write)
{
    auto written = write(value);
    if (!written)
        broken("writer failed");
    auto again = read_text(*written);
    if (!again || !(*again == value))
        broken("written text does not read back to an equal record");
}

// Takes a text through three stages: the file reader, both writers, and the JSON value tree. A
// refused text stops after the first stage, and its error is the only thing tested.
template <class T, class ReadText, class WritePretty, class WriteCompact, class ReadTree>
void check(std::string_view text, ReadText read_text, WritePretty write_pretty, WriteCompact write_compact, ReadTree read_tree)
{
    Result<T> value = read_text(text);
    if (!value) {
        // Every refusal must say where it happened. The check looks for this exact wording, so
        // rewording the reader's messages means changing it here too.
        if (value.error().find(" at line ") == std::string::npos)
            broken("error without a position");
        return;
    }
    check_written(*value, read_text, write_pretty);
    check_written(*value, read_text, write_compact);
    // Parsing without exceptions gives a discarded value for a bad text, which the test below can
    // handle as an ordinary case.
    auto tree = nlohmann::json::parse(text, nullptr, false);
    // The value tree refuses some texts the file reader may skip under a
    // foreign key (numbers beyond a double, lone surrogates).
    if (tree.is_discarded())
        return;
    // Two separate readers have now seen the same text, one directly and one through the tree. A
    // field that only one of them accepts, defaults or converts differently shows up here.
    auto from_tree = read_tree(tree);
    if (!from_tree || !(*from_tree == *value))
        broken("value tree of an accepted text reads differently");
}

using Problems = std::vector<Problem>;
using Solves = std::vector<SolveRecord>;
using Sessions = std::vector<TrainingSession>;

// Gives check a reader for a whole list by calling the single-record reader on each element. The
// first bad element fails the entire list with its own error, and an empty array gives an empty
// list.
Result<Solves> solves_from_tree(const nlohmann::json& tree)
{
    if (!tree.is_array())
        return fail("not a list");
    Solves out;
    for (const auto& element : tree) {
        auto solve = parse_solve_record_value(element);
        if (!solve)
            return fail(solve.error());
        out.push_back(*solve);
    }
    return out;
}

} // namespace

// The first two bytes steer the run and the rest is the payload. In data[0], bits 0 and 1 pick the
// record kind, bit 2 turns splicing on and bits 3 to 5 set how many base bytes are replaced;
// data[1] sets the place.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The kind indexes k_bases and also selects the case below, so the order of the base texts has
    // to follow the order of the cases.
    unsigned kind = data[0] & 3;
    bool splice = (data[0] & 4) != 0;
    std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
    std::string text;
    if (splice) {
        std::string_view base = k_bases[kind];
        // The + 1 lets the place equal the base's length, which adds the payload at the very end.
        // One byte supplies the value, so the place never goes beyond 255.
        std::size_t at = data[1] % (base.size() + 1);
        // With data[0] = 45 and data[1] = 10, the kind is 1, splicing is on and 45 >> 3 = 5, so
        // bytes 10 to 14 of the base give way to the payload. The min stops the cut at the base's
        // end, because substr throws for a start beyond it.
        std::size_t cut = std::min(base.size(), at + (data[0] >> 3) % 8);
        text.append(base.substr(0, at)).append(input).append(base.substr(cut));
    } else {
        text.assign(input);
    }
    switch (kind) {
    case 0:
        check<Problems>(text, parse_problem_text, write_problem_list_pretty, encode_problem_list_response, parse_problem_list_value);
        break;
    case 1:
        check<Solves>(text, parse_solve_record_text, write_solve_list_pretty, encode_solve_list_response, solves_from_tree);
        break;
    case 2:
        check<Sessions>(text, parse_training_session_text, write_session_list_pretty, encode_session_list_response,
                        parse_training_session_list_value);
        break;
    default:
        check<AppSettings>(text, parse_app_settings_text, write_app_settings_pretty,
                           [](const AppSettings& s) { return encode_settings_response(s); }, parse_app_settings_value);
        break;
    }
    return 0;
}
