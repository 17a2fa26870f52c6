/*
 * Calls the chat command the way the program's command table offers it, with JSON arguments, and
 * compares the error or the JSON text that comes back. Every case ends at a bad argument or at the
 * hint for a blank key, so none needs a server.
 */
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/ai.hpp"
#include "lib/command.hpp"
#include "records/json_writer.hpp"

namespace {

using json = nlohmann::json;

// Finds the row by name and runs its body directly. If the row is gone, the "not routed" error
// differs from every expected result, so each case fails.
Result<std::string> call_chat(json args, const std::filesystem::path& home)
{
    for (const CommandRow& row : command_table())
        if (row.name == "chat_with_ai") {
            EXPECT_EQ(row.runs, Runs::Task);
            CommandEnv env;
            env.home = home;
            return row.body(CommandCall{.name = "chat_with_ai", .args = std::move(args)}, env);
        }
    return fail("not routed");
}

TEST(ChatRoute, ArgumentsInTheirOrderThenTheAnswer)
{
    auto home = std::filesystem::temp_directory_path() / "veltrin-ai-route";
    std::filesystem::create_directories(home);
    const std::string prefix = "invalid args `";
    struct Case {
        json args;
        Result<std::string> expected;
    };
    // Arguments are read in the order messages, baseUrl, apiKey, and the first bad one is
    // reported, so the wrong apiKey of 5 shows only once the others pass. A null baseUrl counts as
    // left out. The last case gives a message as an array, role first and then content.
    const std::vector<Case> cases = {
        {json::object(), fail("invalid args `messages` for command `chat_with_ai`: command chat_with_ai missing required key messages")},
        {{{"messages", {{{"content", "Q"}}}}}, fail("invalid args `messages` for command `chat_with_ai`: missing field `role`")},
        {{{"messages", "x"}, {"apiKey", 5}},
         fail("invalid args `messages` for command `chat_with_ai`: invalid type: string \"x\", expected a sequence")},
        {{{"messages", json::array()}, {"baseUrl", 1}, {"apiKey", 5}},
         fail("invalid args `baseUrl` for command `chat_with_ai`: invalid type: integer `1`, expected a string")},
        {{{"messages", json::array()}, {"baseUrl", nullptr}, {"apiKey", 5}},
         fail("invalid args `apiKey` for command `chat_with_ai`: invalid type: integer `5`, expected a string")},
        // A blank key answers the hint as a JSON string, whatever the URL.
        {{{"messages", json::parse(R"([["user","Q"]])")}, {"baseUrl", ""}, {"apiKey", "   "}, {"model", nullptr}},
         json_string(k_no_key_hint)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call_chat(c.args, home), c.expected) << c.args.dump();
    std::filesystem::remove_all(home);
}

} // namespace
