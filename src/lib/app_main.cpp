/*
 * Calls end_runs_on_signals before run, which then does everything else.
 */
#include "lib/run.hpp"
#include "process/process.hpp"

int main()
{
    end_runs_on_signals();
    run();
}
