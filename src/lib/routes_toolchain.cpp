/*
 * Offers detecting a toolchain and installing one, both without arguments and both answering with
 * the same JSON form.
 */
#include "lib/command.hpp"
#include "lib/routes.hpp"
#include "records/json_writer.hpp"
#include "toolchain/toolchain.hpp"

std::vector<CommandRow> toolchain_rows()
{
    return {
        {"detect_toolchain", Runs::Task,
         [](const CommandCall&, const CommandEnv& env) -> Result<std::string> {
             // Detection has no error path: whatever it finds is told in the info itself.
             return toolchain_info_to_json(detect_toolchain(
                 {.home = env.home, .exe_dir = env.exe_dir, .probe = {.launcher = launcher_program(env)}}));
         }},
        {"install_toolchain", Runs::Task,
         [](const CommandCall&, const CommandEnv& env) -> Result<std::string> {
             // The install also gets emit, which page_command_handler aims at the calling page, so
             // it can send events before this answer.
             auto info = install_toolchain({
                 .home = env.home,
                 .mirrors = env.endpoints.toolchain_mirrors,
                 .expected_digest = env.endpoints.toolchain_digest,
                 .emit = env.emit,
                 .probe = {.launcher = launcher_program(env)},
             });
             if (!info)
                 return fail(info.error());
             return toolchain_info_to_json(*info);
         }},
    };
}
