#include "lib/command_args.hpp"
#include "lib/routes.hpp"
#include "records/arg_reader.hpp"
#include "records/json_writer.hpp"
#include "store/store.hpp"

namespace {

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

// A change of `file` that reads its one argument before `run` touches any
// file; the changes of one file take turns.
template <class Reader, class Run>
CommandRow change_row(std::string_view name, std::string_view file, std::string_view key, Reader reader, Run run)
{
    return {name, Runs::InOrder,
        [key, reader, run](const CommandCall& call, const CommandEnv& env) -> Result<std::string> {
            auto value = required_arg(call.args, key, call.name, reader);
            if (!value)
                return fail(std::move(value.error()));
            return run(env, std::move(*value));
        },
        file};
}

} // namespace

// The changes of each file take turns, in the order they came, so a change
// waiting for a lock held by another instance, or for the keyring, holds up
// only the changes of its own file behind it. A getter waits for none of
// them: it reads the file as it stands, which is all that a change that has
// not answered can promise (it may yet be turned away). A change answers once
// its file is replaced and a getter keeps nothing, so a get sent after a
// change's answer sees that change. The page needs no more: it reads the
// files at its start and keeps its own copy of what it changes.
std::vector<CommandRow> store_rows()
{
    return {
        {"get_settings", Runs::Task,
            [](const CommandCall&, const CommandEnv& env) {
                return encode_settings_response(get_settings(env.home, env.page_keys.get()));
            }},
        change_row("update_settings", "settings.json", "settings", parse_app_settings_value,
            [](const CommandEnv& env, AppSettings settings) {
                return null_or_error(save_settings(env.home, settings, env.page_keys.get(), env.wait_until));
            }),
        {"get_problems", Runs::Task,
            [](const CommandCall&, const CommandEnv& env) { return encode_problem_list_response(load_problems(env.home).value); }},
        change_row("save_problems_list", "problems.json", "problems", parse_problem_list_value,
            [](const CommandEnv& env, std::vector<Problem> problems) {
                return null_or_error(save_problems(env.home, problems, env.wait_until));
            }),
        change_row("toggle_favorite_problem", "problems.json", "problemId", read_string,
            [](const CommandEnv& env, std::string id) { return toggle_favorite_problem(env.home, id, env.wait_until); }),
        {"get_solves", Runs::Task,
            [](const CommandCall&, const CommandEnv& env) { return encode_solve_list_response(load_solves(env.home).value); }},
        change_row("record_solve_entry", "solves.json", "solve", parse_solve_record_value,
            [](const CommandEnv& env, SolveRecord solve) {
                return encoded_or_error(record_solve_entry(env.home, std::move(solve), env.wait_until), encode_solve_list_response);
            }),
        {"get_sessions", Runs::Task,
            [](const CommandCall&, const CommandEnv& env) { return encode_session_list_response(load_sessions(env.home)); }},
        change_row("save_sessions_list", "sessions.json", "sessions", parse_training_session_list_value,
            [](const CommandEnv& env, std::vector<TrainingSession> sessions) {
                return null_or_error(save_sessions(env.home, sessions, env.wait_until));
            }),
    };
}
