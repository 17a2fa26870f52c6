/*
 * Runs one stress test for one page call. Three sources and the number of rounds are required,
 * while the time limit, the compiler and the flags may be left out. The test runs to its end
 * inside the handler, so it holds a pool thread all that time and the page gets a single answer.
 */
#include "lib/command_args.hpp"
#include "lib/routes.hpp"
#include "records/arg_reader.hpp"
#include "records/json_writer.hpp"
#include "stress/stress.hpp"

namespace {

Result<std::string> run_stress_test_command(const CommandCall& call, const CommandEnv& env)
{
    auto sol = required_arg(call.args, "solCode", call.name, read_string);
    if (!sol)
        return fail(std::move(sol.error()));
    auto brute = required_arg(call.args, "bruteCode", call.name, read_string);
    if (!brute)
        return fail(std::move(brute.error()));
    auto gen = required_arg(call.args, "genCode", call.name, read_string);
    if (!gen)
        return fail(std::move(gen.error()));
    auto rounds = required_arg(call.args, "maxRounds", call.name, read_u32);
    if (!rounds)
        return fail(std::move(rounds.error()));
    auto limit = optional_arg(call.args, "timeLimitMs", call.name, read_u64);
    if (!limit)
        return fail(std::move(limit.error()));
    auto compiler = optional_arg(call.args, "compilerPath", call.name, read_string);
    if (!compiler)
        return fail(std::move(compiler.error()));
    auto flags = optional_arg(call.args, "flags", call.name, read_string_list);
    if (!flags)
        return fail(std::move(flags.error()));
    // The three sources are all strings, so the compiler would not notice two of them swapped:
    // keep the order sol, brute, gen. The slots are borrowed from env, which outlives the call.
    auto result = run_stress_test(*sol, *brute, *gen, *rounds, *limit, *compiler, *flags,
                                  {.temp_dir = env.temp_dir, .launcher = launcher_program(env),
                                   .slots = env.run_slots.get(), .compile = env.compile});
    if (!result)
        return fail(std::move(result.error()));
    return encode_stress_result_response(std::move(*result));
}

} // namespace

std::vector<CommandRow> stress_rows()
{
    return {{"run_stress_test", Runs::Task, run_stress_test_command}};
}
