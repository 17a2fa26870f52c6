/*
 * Builds filled records for tests to use as they are or to change: each call returns a fresh
 * value, so edits in one test do not reach another. error_text turns the outcome of a read into a
 * string that can be compared directly.
 */
#pragma once

#include "records/records.hpp"

// Records that use every field, with texts that need escapes and text
// beyond ASCII.
inline Problem sample_problem()
{
    return Problem{
        .id = "P1001",
        .title = "A+B \"Problem\"",
        .oj = "Luogu",
        .difficulty = "入门",
        .tags = {"模拟", "math"},
        .timeLimitMs = 1000,
        .memoryLimitKb = 131072,
        .descriptionMd = "输入 $a,b$\\n\ttab\r\n\x01/\x7f",
        .inputFormat = "两个整数",
        .outputFormat = "一个整数",
        .samples = {{.input = "1 2\n", .output = "3\n"}, {.input = "", .output = ""}},
        .hint = "",
        .sourceUrl = "https://www.luogu.com.cn/problem/P1001",
        .isFavorite = true,
        .lastPracticed = DateTime{.seconds = 1714521600, .nanos = 120500000},
    };
}

inline SolveRecord sample_solve()
{
    // The time is 2^64 - 1 and the memory 0, the two ends of an unsigned 64-bit range.
    return SolveRecord{
        .id = "0b6e3c1e-5d1f-4b35-9a3c-2f7d1c0f9a10",
        .problemId = "P1001",
        .oj = "Luogu",
        .title = "A+B",
        .difficulty = "入门",
        .solvedAt = DateTime{.seconds = 1714521600, .nanos = 0},
        .timeMs = 18446744073709551615ull,
        .memoryKb = 0,
        .verdict = "AC",
    };
}

inline TrainingSession sample_session()
{
    return TrainingSession{
        .id = "s1", .title = "周赛", .date = "tomorrow", .problemIds = {"P1001", "P1002"}, .completed = false};
}

inline AppSettings sample_settings()
{
    // The daily goal is 2^32 - 1, the largest unsigned 32-bit value.
    return AppSettings{
        .isFirstRun = false,
        .theme = "OneDarkPro",
        .compilerPath = "g++",
        .compilerFlags = {"-O2", "-std=c++17"},
        .enableCodeTemplate = true,
        .codeTemplate = "#include <bits/stdc++.h>\nint main() {}\n",
        .aiBaseUrl = "http://127.0.0.1:1/v1",
        .aiApiKey = "",
        .aiModel = "m",
        .preferTerminalRun = false,
        .dailyGoal = 4294967295u,
        .autoSave = true,
        .fontSize = 14,
        .fontFamily = "Fira Code",
    };
}

// The error text of a read, or "(read)" when it succeeded.
template <class R>
std::string error_text(const R& result)
{
    // error() is read only when the result tests false.
    return result ? std::string("(read)") : result.error();
}
