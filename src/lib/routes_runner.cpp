/*
 * Turns page calls into work for the compiler, the judge, the terminal and the desktop. Each
 * handler reads its arguments first and returns the first error, so nothing is compiled, written
 * or started for a call with an unreadable argument. It then makes one call into the feature code
 * and encodes the outcome as JSON. The rows are plain tasks, so calls may overlap and end in
 * another order than they came.
 */
#include "lib/check_syntax.hpp"
#include "lib/command_args.hpp"
#include "lib/open_url.hpp"
#include "lib/routes.hpp"
#include "records/arg_reader.hpp"
#include "records/json_writer.hpp"
#include "runner/judge.hpp"
#include "runner/temp_code.hpp"

namespace {

Result<std::string> run_code(const CommandCall& call, const CommandEnv& env)
{
    auto source = required_arg(call.args, "sourceCode", call.name, read_string);
    if (!source)
        return fail(std::move(source.error()));
    auto cases = required_arg(call.args, "testcases", call.name, parse_test_case_input_value);
    if (!cases)
        return fail(std::move(cases.error()));
    auto compiler = optional_arg(call.args, "compilerPath", call.name, read_string);
    if (!compiler)
        return fail(std::move(compiler.error()));
    auto flags = optional_arg(call.args, "flags", call.name, read_string_list);
    if (!flags)
        return fail(std::move(flags.error()));
    auto limit = optional_arg(call.args, "timeLimitMs", call.name, read_u64);
    if (!limit)
        return fail(std::move(limit.error()));
    // The slots stay owned by the environment: the judge borrows a bare pointer for this call,
    // which is null when the environment holds none.
    auto result = compile_and_judge(*source, *cases, *compiler, *flags, *limit,
                                    {.temp_dir = env.temp_dir, .launcher = launcher_program(env),
                                     .slots = env.run_slots.get(), .compile = env.compile});
    if (!result)
        return fail(std::move(result.error()));
    return encode_run_result_response(std::move(*result));
}

Result<std::string> check_syntax_command(const CommandCall& call, const CommandEnv& env)
{
    auto source = required_arg(call.args, "sourceCode", call.name, read_string);
    if (!source)
        return fail(std::move(source.error()));
    // Unlike in run_code, the compiler and the flags must be given here; a call without them fails
    // before the check starts.
    auto compiler = required_arg(call.args, "compilerPath", call.name, read_string);
    if (!compiler)
        return fail(std::move(compiler.error()));
    auto flags = required_arg(call.args, "flags", call.name, read_string_list);
    if (!flags)
        return fail(std::move(flags.error()));
    auto diagnostics = check_syntax(*source, *compiler, *flags, env.temp_dir, launcher_program(env), env.compile);
    if (!diagnostics)
        return fail(std::move(diagnostics.error()));
    // The diagnostics are the answer, whatever they say about the source; the error path above is
    // for a check that gave no list.
    return encode_diagnostic_list_response(*diagnostics);
}

Result<std::string> write_temp_code_command(const CommandCall& call, const CommandEnv& env)
{
    auto source = required_arg(call.args, "sourceCode", call.name, read_string);
    if (!source)
        return fail(std::move(source.error()));
    auto paths = write_temp_code(*source, env.temp_dir);
    if (!paths)
        return fail(std::move(paths.error()));
    // The pair becomes a JSON array in its own order: a.cpp and b.cpp give ["a.cpp","b.cpp"]. Each
    // path is escaped on its own, so a quote in one cannot end its string early.
    std::string out = "[";
    append_json_string(out, paths->first);
    out += ',';
    append_json_string(out, paths->second);
    out += ']';
    return out;
}

Result<std::string> run_terminal_command_command(const CommandCall& call, const CommandEnv& env)
{
    auto command = required_arg(call.args, "command", call.name, read_string);
    if (!command)
        return fail(std::move(command.error()));
    auto cwd = optional_arg(call.args, "cwd", call.name, read_string);
    if (!cwd)
        return fail(std::move(cwd.error()));
    auto result = run_terminal_command(*command, *cwd, launcher_program(env));
    if (!result)
        return fail(std::move(result.error()));
    return encode_terminal_result_response(std::move(*result));
}

Result<std::string> open_url_command(const CommandCall& call, const CommandEnv&)
{
    auto url = required_arg(call.args, "url", call.name, read_string);
    if (!url)
        return fail(std::move(url.error()));
    if (auto opened = open_url(*url); !opened)
        return fail(std::move(opened.error()));
    // Success has nothing to tell, but the reply must still be JSON text, and an empty string
    // would not parse.
    return std::string("null");
}

} // namespace

// The names are matched exactly by invoke_handler, so renaming a row cuts off the page's calls to
// it.
std::vector<CommandRow> runner_rows()
{
    return {
        {"run_code", Runs::Task, run_code},
        {"check_syntax", Runs::Task, check_syntax_command},
        {"write_temp_code", Runs::Task, write_temp_code_command},
        {"run_terminal_command", Runs::Task, run_terminal_command_command},
        {"open_url", Runs::Task, open_url_command},
    };
}
