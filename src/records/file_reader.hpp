#pragma once

#include <string_view>
#include <vector>

#include "records.hpp"
#include "result.hpp"

// One-pass readers of the data files. Every error text ends with
// " at line L column C".
Result<AppSettings> parse_app_settings_text(std::string_view text);
Result<std::vector<Problem>> parse_problem_text(std::string_view text);
Result<std::vector<SolveRecord>> parse_solve_record_text(std::string_view text);
Result<std::vector<TrainingSession>> parse_training_session_text(std::string_view text);
Result<std::vector<Sample>> parse_sample_text(std::string_view text);
