/*
 * Builds one row that fetches a problem from the judge and one that only checks its arguments and
 * answers a fixed sentence.
 */
#include <fmt/format.h>

#include "ingest/ingest.hpp"
#include "lib/command_args.hpp"
#include "lib/routes.hpp"
#include "records/arg_reader.hpp"
#include "records/json_writer.hpp"

std::vector<CommandRow> ingest_rows()
{
    return {
        {"fetch_problem_online", Runs::Task,
            [](const CommandCall& call, const CommandEnv& env) -> Result<std::string> {
                auto problem_id = required_arg(call.args, "problemId", call.name, read_string);
                if (!problem_id)
                    return fail(std::move(problem_id.error()));
                // The origin comes from the environment, so a CommandEnv with another judge_origin
                // fetches from there without a change to this row.
                auto problem = ingest_problem(*problem_id, {.origin = env.endpoints.judge_origin});
                if (!problem)
                    return fail(std::move(problem.error()));
                return encode_problem_response(std::move(*problem));
            }},
        // Sends nothing anywhere: the judge has no submission interface for us.
        {"submit_problem", Runs::Task,
            [](const CommandCall& call, const CommandEnv&) -> Result<std::string> {
                auto problem_id = required_arg(call.args, "problemId", call.name, read_string);
                if (!problem_id)
                    return fail(std::move(problem_id.error()));
                // Required although it goes nowhere: a call without its code is answered with an
                // error, not with the success text.
                auto code = required_arg(call.args, "code", call.name, read_string);
                if (!code)
                    return fail(std::move(code.error()));
                // For the problemId 1000 the answer is "Submitted 1000 successfully", quotes
                // included.
                return json_string(fmt::format("Submitted {} successfully", *problem_id));
            }},
    };
}
