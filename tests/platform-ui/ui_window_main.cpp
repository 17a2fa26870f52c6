#include "lib/run.hpp"

// The product's start-up with the one difference WebDriver needs.
int main()
{
    run_with({.constants = {}, .automation = Automation::On});
}
