/*
 * Answers a chat call from the page with one JSON string. The arguments are read one at a time,
 * and the first that cannot be read ends the call with its error before chat_with_ai starts. What
 * was read is then moved into the request, so none of it can be used again afterwards.
 */
#include "ai/ai.hpp"
#include "lib/command_args.hpp"
#include "lib/routes.hpp"
#include "records/arg_reader.hpp"
#include "records/json_writer.hpp"

std::vector<CommandRow> ai_rows()
{
    return {
        {"chat_with_ai", Runs::Task,
            [](const CommandCall& call, const CommandEnv& env) -> Result<std::string> {
                auto messages = required_arg(call.args, "messages", call.name, parse_chat_message_list_value);
                if (!messages)
                    return fail(std::move(messages.error()));
                auto base_url = optional_arg(call.args, "baseUrl", call.name, read_string);
                // From here on the arguments may be left out; no default is filled in, and
                // chat_with_ai gets what optional_arg gave.
                if (!base_url)
                    return fail(std::move(base_url.error()));
                auto api_key = optional_arg(call.args, "apiKey", call.name, read_string);
                if (!api_key)
                    return fail(std::move(api_key.error()));
                auto model = optional_arg(call.args, "model", call.name, read_string);
                if (!model)
                    return fail(std::move(model.error()));
                auto answer = chat_with_ai({.messages = std::move(*messages),
                                            .baseUrl = std::move(*base_url),
                                            .apiKey = std::move(*api_key),
                                            .model = std::move(*model)},
                                           env.home);
                if (!answer)
                    return fail(std::move(answer.error()));
                // The answer is plain text, while a Reply carries JSON, so it is quoted and
                // escaped.
                return json_string(*answer);
            }},
    };
}
