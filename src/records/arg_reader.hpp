/*
 * Declares the step from parsed JSON arguments to typed values: readers for scalars, for single
 * records and for lists, with two helpers that word their errors. A reader returns either a
 * complete value or the first error it met, never a half-filled record.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records.hpp"
#include "result.hpp"

// Readers over the parsed argument tree of a command call. Error texts are
// bare (no position), ready for the command layer's argument error.

// "null", "boolean `true`", "integer `-1`", "floating point `1000.0`",
// "string \"x\"", "sequence", "map".
std::string describe_found(const nlohmann::json& value);
// Words the error for a value of the wrong kind, with `found` described by describe_found().
std::string invalid_type(const nlohmann::json& found, std::string_view expected);

Result<std::string> read_string(const nlohmann::json& value);
Result<std::vector<std::string>> read_string_list(const nlohmann::json& value);
// Nothing is converted: a float, a number inside a string and "-0" are all refused.
Result<std::uint64_t> read_u64(const nlohmann::json& value);
Result<std::uint32_t> read_u32(const nlohmann::json& value);
Result<bool> read_bool(const nlohmann::json& value);

// The suffix tells what the top level may be: `_value` takes an object or an array, `_object` and
// `_array` only the form they name.
Result<AppSettings> parse_app_settings_value(const nlohmann::json& value);
Result<AppSettings> parse_app_settings_object(const nlohmann::json& value);
Result<AppSettings> parse_app_settings_array(const nlohmann::json& value);

Result<SolveRecord> parse_solve_record_value(const nlohmann::json& value);
Result<SolveRecord> parse_solve_record_object(const nlohmann::json& value);
Result<SolveRecord> parse_solve_record_array(const nlohmann::json& value);

Result<Problem> parse_problem_value(const nlohmann::json& value);
Result<Problem> parse_problem_object(const nlohmann::json& value);
Result<Problem> parse_problem_array(const nlohmann::json& value);

Result<TrainingSession> parse_training_session_value(const nlohmann::json& value);
Result<TrainingSession> parse_training_session_object(const nlohmann::json& value);
Result<TrainingSession> parse_training_session_array(const nlohmann::json& value);

Result<Sample> parse_sample_value(const nlohmann::json& value);
Result<Sample> parse_sample_object(const nlohmann::json& value);
Result<Sample> parse_sample_array(const nlohmann::json& value);

Result<TestCaseInput> parse_test_case_input_object(const nlohmann::json& value);
Result<TestCaseInput> parse_test_case_input_array(const nlohmann::json& value);

// The same three forms under other names; this one takes either an object or an array.
Result<ChatMessage> chat_message_from_json(const nlohmann::json& value);
Result<ChatMessage> chat_message_from_json_object(const nlohmann::json& value);
Result<ChatMessage> chat_message_from_json_array(const nlohmann::json& value);
nlohmann::json chat_message_to_json(const ChatMessage& message);

// List arguments: the value must be an array; the first failing element fails all.
Result<std::vector<Problem>> parse_problem_list_value(const nlohmann::json& value);
Result<std::vector<TrainingSession>> parse_training_session_list_value(const nlohmann::json& value);
// Reads a list in spite of its singular name: a single input object is refused as a wrong type.
Result<std::vector<TestCaseInput>> parse_test_case_input_value(const nlohmann::json& value);
Result<std::vector<ChatMessage>> parse_chat_message_list_value(const nlohmann::json& value);
