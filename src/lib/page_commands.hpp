#pragma once

#include <span>

#include "lib/invoke_handler.hpp"
#include "platform/host.hpp"

// The platform's command handler for the program's own commands: each call
// gets `base` with its emit aimed at the calling page, and that page's own
// mark of the AI key it was shown.
CommandHandler page_command_handler(std::span<const CommandRow> table, CommandEnv base, TaskRuntime& runtime);

// The window has gone: the changes the page sent are saved now, with one
// bound for all of them rather than a lock's wait each, and every change that
// could not be saved is written to `log` with its command and why.
void finish_changes(TaskRuntime& runtime, Logger& log);
