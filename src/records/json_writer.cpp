/*
 * Gives the emitter templates one plain function for each record type and layout. The pretty
 * writers and the compact encoders return a fresh string, which emit_text measures and then fills.
 * The append helpers write in one pass at the end of the caller's string and keep what it already
 * held.
 */
#include "json_writer.hpp"

#include "json_emit.hpp"

// Writing into memory cannot fail for these records (no floating point, no
// maps); the Result form is kept so that a writer error would reach the
// caller instead of a partial text.

Result<std::string> write_app_settings_pretty(const AppSettings& settings) { return emit_text<Layout::Pretty>(settings); }
// find_favorite_mark accepts exactly this text, so a change to the indent, key order or escapes
// must be matched there, or it will refuse the list.
Result<std::string> write_problem_list_pretty(const std::vector<Problem>& problems) { return emit_text<Layout::Pretty>(problems); }
Result<std::string> write_solve_list_pretty(const std::vector<SolveRecord>& solves) { return emit_text<Layout::Pretty>(solves); }
Result<std::string> write_session_list_pretty(const std::vector<TrainingSession>& sessions) { return emit_text<Layout::Pretty>(sessions); }

Result<std::string> encode_settings_response(AppSettings settings) { return emit_text<Layout::Compact>(settings); }
// compact_with_flipped_mark derives this form from the pretty one by dropping blanks and line
// feeds outside strings, so the two layouts may differ in nothing else.
Result<std::string> encode_problem_list_response(const std::vector<Problem>& problems) { return emit_text<Layout::Compact>(problems); }
Result<std::string> encode_solve_list_response(const std::vector<SolveRecord>& solves) { return emit_text<Layout::Compact>(solves); }
Result<std::string> encode_session_list_response(const std::vector<TrainingSession>& sessions) { return emit_text<Layout::Compact>(sessions); }
Result<std::string> encode_problem_response(Problem problem) { return emit_text<Layout::Compact>(problem); }
Result<std::string> encode_run_result_response(RunResult result) { return emit_text<Layout::Compact>(result); }
Result<std::string> encode_stress_result_response(StressResult result) { return emit_text<Layout::Compact>(result); }
Result<std::string> encode_terminal_result_response(TerminalCommandResult result) { return emit_text<Layout::Compact>(result); }
Result<std::string> encode_diagnostic_list_response(const std::vector<Diagnostic>& diagnostics) { return emit_text<Layout::Compact>(diagnostics); }

std::string toolchain_info_to_json(const ToolchainInfo& info) { return emit_text<Layout::Compact>(info); }
std::string toolchain_progress_to_json(const ToolchainProgress& progress) { return emit_text<Layout::Compact>(progress); }

namespace {
// The emitter's destructor trims `out` on return, so calls can follow one another on the same
// string.
template <class Record>
void append_compact(std::string& out, const Record& record)
{
    JsonEmitter<Layout::Compact> w{out};
    emit_value(w, record);
}
} // namespace

// Neither this nor its siblings add a comma or bracket around the record; separators are the
// caller's to append between calls.
void write_sample_compact(std::string& out, const Sample& sample) { append_compact(out, sample); }
void write_problem_compact(std::string& out, const Problem& problem) { append_compact(out, problem); }
void write_solve_record_compact(std::string& out, const SolveRecord& solve) { append_compact(out, solve); }
void write_training_session_compact(std::string& out, const TrainingSession& session) { append_compact(out, session); }
void write_test_case_result_compact(std::string& out, const TestCaseResult& result) { append_compact(out, result); }
void write_stress_round_compact(std::string& out, const StressRound& round) { append_compact(out, round); }
void write_diagnostic_compact(std::string& out, const Diagnostic& diagnostic) { append_compact(out, diagnostic); }
