// The program with web automation allowed, for driving the real window from tests.
#include "lib/run.hpp"

int main()
{
    run_with({.constants = {}, .automation = Automation::On});
}
