#include "lib/page_commands.hpp"

CommandHandler page_command_handler(std::span<const CommandRow> table, CommandEnv base, TaskRuntime& runtime)
{
    return [table, base = std::move(base), &runtime](PageCall call) {
        CommandEnv env = base;
        std::weak_ptr<Page> page = call.page;
        env.emit = [page](std::string_view event, std::string payload) {
            if (auto p = page.lock())
                emit_to_page(*p, event, payload);
        };
        return invoke_handler(table, CommandCall{.name = std::move(call.name), .args = std::move(call.args)},
            std::move(env), std::move(call.respond), runtime);
    };
}
