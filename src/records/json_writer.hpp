#pragma once

#include <string>
#include <vector>

#include "records.hpp"
#include "result.hpp"

// Writers append straight into a growing buffer (room for 128 bytes at the
// start). Compact: no white space. Pretty: two-blank indent, "[]" for an empty
// list, no line feed at the end.

Result<std::string> write_app_settings_pretty(const AppSettings& settings);
Result<std::string> write_problem_list_pretty(const std::vector<Problem>& problems);
Result<std::string> write_solve_list_pretty(const std::vector<SolveRecord>& solves);
Result<std::string> write_session_list_pretty(const std::vector<TrainingSession>& sessions);

Result<std::string> encode_settings_response(AppSettings settings);
Result<std::string> encode_problem_list_response(const std::vector<Problem>& problems);
Result<std::string> encode_solve_list_response(const std::vector<SolveRecord>& solves);
Result<std::string> encode_session_list_response(const std::vector<TrainingSession>& sessions);
Result<std::string> encode_problem_response(Problem problem);
Result<std::string> encode_run_result_response(RunResult result);
Result<std::string> encode_stress_result_response(StressResult result);
Result<std::string> encode_terminal_result_response(TerminalCommandResult result);
Result<std::string> encode_diagnostic_list_response(const std::vector<Diagnostic>& diagnostics);

std::string toolchain_info_to_json(const ToolchainInfo& info);
std::string toolchain_progress_to_json(const ToolchainProgress& progress);

// Single records appended in the compact form, for callers assembling their
// own replies.
void write_sample_compact(std::string& out, const Sample& sample);
void write_problem_compact(std::string& out, const Problem& problem);
void write_solve_record_compact(std::string& out, const SolveRecord& solve);
void write_training_session_compact(std::string& out, const TrainingSession& session);
void write_test_case_result_compact(std::string& out, const TestCaseResult& result);
void write_stress_round_compact(std::string& out, const StressRound& round);
void write_diagnostic_compact(std::string& out, const Diagnostic& diagnostic);

// A JSON string literal (with quotes) of `text`, escaped as every writer escapes.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);
