#pragma once

#include <span>

#include "lib/invoke_handler.hpp"
#include "platform/host.hpp"

// The platform's command handler for the program's own commands: each call
// gets `base` with its emit aimed at the calling page.
CommandHandler page_command_handler(std::span<const CommandRow> table, CommandEnv base, TaskRuntime& runtime);
