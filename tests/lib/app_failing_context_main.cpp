// The program with a description whose fixed version text does not parse.
#include "lib/run.hpp"

int main()
{
    run_with({.constants = {.dev_url = "http://localhost:1420/", .version = "0.1"}, .automation = Automation::Off});
}
