#pragma once

#include <vector>

#include "lib/command.hpp"

// The rows each feature module contributes to the command table.
std::vector<CommandRow> store_rows();
std::vector<CommandRow> ingest_rows();
std::vector<CommandRow> ai_rows();
std::vector<CommandRow> runner_rows();
std::vector<CommandRow> toolchain_rows();
std::vector<CommandRow> stress_rows();
