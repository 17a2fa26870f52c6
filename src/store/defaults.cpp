/*
 * Builds the values the store falls back on when the settings or problem list cannot be read; its
 * getters try to write them to disk only where the file is missing.
 */
#include "store/store.hpp"

AppSettings default_settings()
{
    // C++ requires designated initializers to follow the order in which AppSettings declares its
    // fields.
    return {
        .isFirstRun = true,
        .theme = "OneDarkPro",
        .compilerPath = "g++",
        .compilerFlags = {"-O2", "-std=c++17", "-Wall", "-Wextra"},
        .enableCodeTemplate = false,
        .codeTemplate = "",
        .aiBaseUrl = "https://api.openai.com/v1",
        .aiApiKey = "",
        .aiModel = "gpt-4o-mini",
        .preferTerminalRun = false,
        .dailyGoal = 5,
        .autoSave = true,
        .fontSize = 14,
        .fontFamily = "Cascadia Mono",
    };
}

// Toggling P1001 while problems.json is missing starts from this list, so isFavorite goes from
// false to true and the whole list is written.
std::vector<Problem> seed_problems()
{
    return {{
        .id = "P1001",
        .title = "A+B Problem",
        .oj = "Luogu",
        .difficulty = "入门",
        .tags = {"模拟"},
        .timeLimitMs = 1000,
        .memoryLimitKb = 128000,
        .descriptionMd = "## 题目描述\n输入两个整数 $a, b$，输出它们的和（$|a|,|b| \\le 10^9$）。",
        .inputFormat = "两个以空格隔开的整数 $a, b$。",
        .outputFormat = "输出一个整数，即 $a+b$ 的值。",
        .samples = {{.input = "20 30", .output = "50"}},
        .hint = "",
        .sourceUrl = "https://www.luogu.com.cn/problem/P1001",
        .isFavorite = false,
        .lastPracticed = std::nullopt,
    }};
}
