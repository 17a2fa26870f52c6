#pragma once

#include <string>
#include <string_view>
#include <vector>

// Lines of a program output: split at line feeds (a carriage return right
// before one is dropped), each right-trimmed of Unicode White_Space.
std::vector<std::string> collect_output_lines(std::string_view text);

// The judge's and the stress tester's one comparison rule.
bool outputs_agree(std::string_view actual, std::string_view expected);
