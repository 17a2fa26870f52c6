#pragma once

#include <string>

#include "records/records.hpp"
#include "records/result.hpp"

// What fetchprobe prints for one import: five lines, or one error line.
std::string probe_report(const Result<Problem>& imported);
