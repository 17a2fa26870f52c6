#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "records/records.hpp"
#include "records/result.hpp"

// Reading a problem page of the online judge into a Problem.

// The judge's web site, compiled in; tests pass their own origin.
inline constexpr std::string_view k_judge_origin = "https://www.luogu.com.cn";

struct IngestOptions {
    std::string origin{k_judge_origin}; // scheme and web host, no trailing slash
    // A page that sends nothing for this long is given up as a network error.
    std::chrono::milliseconds stall_timeout{std::chrono::seconds(30)};
};

// One GET of the page named by `input` (an identifier or a page address); the
// identifier goes into the page address as one path segment.
Result<Problem> ingest_problem(std::string_view input, const IngestOptions& options = {});

// "LUOGU.COM.CN/PROBLEM/" for "https://www.luogu.com.cn".
std::string judge_marker(std::string_view origin);
// Trimmed, fully upper-cased, and cut out of a page address when it is one.
std::string normalize_problem_id(std::string_view input, std::string_view marker);
// Steps after the body has arrived: find the page JSON and read the problem.
Result<Problem> read_problem_page(std::string_view body, const std::string& id, const std::string& source_url);
