// Argument readers under libFuzzer: any value tree gives a record or one
// error text, and an accepted record written compactly reads back equal.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/arg_reader.hpp"
#include "records/json_writer.hpp"

namespace {

// The abort is what makes libFuzzer count the input as a failure and keep it.
[[noreturn]] void broken(const char* what)
{
    __builtin_printf("fuzz check failed: %s\n", what);
    std::abort();
}

// T appears in no parameter, so each call names it. A refused tree only has to carry a non-empty
// error text; an accepted one goes through write, parse and read again, and the two records must
// compare equal.
template <class T, class Read, class Write>
void check(const nlohmann::json& tree, Read read, Write write)
{
    Result<T> value = read(tree);
    if (!value) {
        if (value.error().empty())
            broken("empty error text");
        return;
    }
    auto text = write(*value);
    if (!text)
        broken("writer failed");
    // This parse throws on bad JSON, and nothing catches it, so a writer that produced malformed
    // text would also stop the run.
    auto again = read(nlohmann::json::parse(*text));
    if (!again || !(*again == *value))
        broken("written record does not read back equal");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the reader and the rest is the JSON text. An input of one byte leaves
    // an empty text, which does not parse and ends the run early.
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    auto tree = nlohmann::json::parse(text, nullptr, false);
    if (tree.is_discarded())
        return 0;
    // Remainders 0 to 4 have their own cases and 5 falls to the default: a first byte of 11 gives
    // 11 % 6 = 5, the chat messages.
    switch (data[0] % 6) {
    case 0: check<std::vector<Problem>>(tree, parse_problem_list_value, encode_problem_list_response); break;
    case 1:
        // write_solve_record_compact appends to a string, while check expects a writer that
        // returns a Result, so the lambda adapts one to the other.
        check<SolveRecord>(tree, parse_solve_record_value, [](const SolveRecord& s) -> Result<std::string> {
            std::string out;
            write_solve_record_compact(out, s);
            return out;
        });
        break;
    case 2: check<std::vector<TrainingSession>>(tree, parse_training_session_list_value, encode_session_list_response); break;
    case 3: check<AppSettings>(tree, parse_app_settings_value, encode_settings_response); break;
    case 4: {
        // Test cases and chat messages are never written back; reading must
        // still give a list or one error text.
        auto cases = parse_test_case_input_value(tree);
        if (!cases && cases.error().empty())
            broken("empty error text");
        break;
    }
    default: {
        auto messages = parse_chat_message_list_value(tree);
        if (messages) {
            for (const auto& message : *messages)
                if (chat_message_from_json(chat_message_to_json(message)) != message)
                    broken("chat message does not read back equal");
        } else if (messages.error().empty()) {
            broken("empty error text");
        }
    }
    }
    return 0;
}
