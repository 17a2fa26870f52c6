#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.hpp"
#include "records/result.hpp"
#include "runner/compile.hpp"

// The compiler's GNU-form message lines ("file.cpp:line:column: severity: message")
// as diagnostics, in the order printed; other lines are skipped.
std::vector<Diagnostic> parse_diagnostics(std::string_view compiler_errors);

// Writes the source to a fresh file in "mird_ide_syntax" and has the compiler
// check it with -fsyntax-only, through the launcher program and within the
// compile bounds (`run_compiler`); the error is the system's text, unprefixed.
Result<std::vector<Diagnostic>> check_syntax(const std::string& source_code, const std::string& compiler_path,
                                             const std::vector<std::string>& flags,
                                             const std::filesystem::path& temp_dir,
                                             const std::filesystem::path& launcher, const CompileBounds& bounds = {});
