/*
 * Joins the row groups into one table, built on the first call and kept until the program ends, so
 * spans and row pointers into it stay valid while commands run.
 */
#include "lib/command.hpp"
#include "lib/routes.hpp"

namespace {

std::vector<CommandRow> build_table()
{
    std::vector<CommandRow> rows;
    auto add = [&rows](std::vector<CommandRow> more) {
        for (auto& row : more)
            rows.push_back(std::move(row));
    };
    (void)add;
    add(store_rows());
    add(ingest_rows());
    add(ai_rows());
    add(runner_rows());
    add(stress_rows());
    add(toolchain_rows());
    return rows;
}

} // namespace

std::span<const CommandRow> command_table()
{
    static const std::vector<CommandRow> table = build_table();
    return table;
}
