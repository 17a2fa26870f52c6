#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "records/records.hpp"
#include "records/result.hpp"

// A fresh source file in the judge's work folder: [source path, program path];
// only the source is written.
Result<std::pair<std::string, std::string>> write_temp_code(const std::string& source_code,
                                                            const std::filesystem::path& temp_dir);

// One command line run by /bin/sh, both streams captured, no time limit;
// started through the launcher program given, so nothing of it outlives us.
Result<TerminalCommandResult> run_terminal_command(const std::string& command, const std::optional<std::string>& cwd,
                                                   const std::filesystem::path& launcher_program);
