#include "lib/command_args.hpp"
#include "lib/routes.hpp"
#include "records/arg_reader.hpp"
#include "records/json_writer.hpp"
#include "store/store.hpp"

namespace {

namespace fs = std::filesystem;

// The whole saves answer JSON null.
Result<std::string> null_or_error(Result<void> done)
{
    if (!done)
        return fail(std::move(done.error()));
    return std::string("null");
}

template <class T, class Encoder>
Result<std::string> encoded_or_error(Result<T> value, Encoder encode)
{
    if (!value)
        return fail(std::move(value.error()));
    return encode(*value);
}

// A change that reads its one argument before `run` touches any file.
template <class Reader, class Run>
CommandRow change_row(std::string_view name, std::string_view key, Reader reader, Run run)
{
    return {name, Runs::InOrder, [key, reader, run](const CommandCall& call, const CommandEnv& env) -> Result<std::string> {
                auto value = required_arg(call.args, key, call.name, reader);
                if (!value)
                    return fail(std::move(value.error()));
                return run(env.home, std::move(*value));
            }};
}

} // namespace

// The changes take turns, in the order they came, so a change waiting for a
// lock held by another instance holds up only the changes behind it. A getter
// waits for none of them: it reads the file as it stands, which is all that a
// change that has not answered can promise (it may yet be turned away). A
// change answers once its file is replaced and a getter keeps nothing, so a
// get sent after a change's answer sees that change. The page needs no more:
// it reads the files at its start and keeps its own copy of what it changes.
std::vector<CommandRow> store_rows()
{
    return {
        {"get_settings", Runs::Task,
            [](const CommandCall&, const CommandEnv& env) { return encode_settings_response(get_settings(env.home)); }},
        change_row("update_settings", "settings", parse_app_settings_value,
            [](const fs::path& home, AppSettings settings) { return null_or_error(save_settings(home, settings)); }),
        {"get_problems", Runs::Task,
            [](const CommandCall&, const CommandEnv& env) { return encode_problem_list_response(load_problems(env.home).value); }},
        change_row("save_problems_list", "problems", parse_problem_list_value,
            [](const fs::path& home, std::vector<Problem> problems) { return null_or_error(save_problems(home, problems)); }),
        change_row("toggle_favorite_problem", "problemId", read_string,
            [](const fs::path& home, std::string id) {
                return toggle_favorite_problem(home, id);
            }),
        {"get_solves", Runs::Task,
            [](const CommandCall&, const CommandEnv& env) { return encode_solve_list_response(load_solves(env.home).value); }},
        change_row("record_solve_entry", "solve", parse_solve_record_value,
            [](const fs::path& home, SolveRecord solve) {
                return encoded_or_error(record_solve_entry(home, std::move(solve)), encode_solve_list_response);
            }),
        {"get_sessions", Runs::Task,
            [](const CommandCall&, const CommandEnv& env) { return encode_session_list_response(load_sessions(env.home)); }},
        change_row("save_sessions_list", "sessions", parse_training_session_list_value,
            [](const fs::path& home, std::vector<TrainingSession> sessions) { return null_or_error(save_sessions(home, sessions)); }),
    };
}
