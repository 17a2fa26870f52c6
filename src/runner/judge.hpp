#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/records.hpp"
#include "records/result.hpp"
#include "runner/compile.hpp"

class RunSlots;

struct JudgeSetup {
    std::filesystem::path temp_dir;  // this user's temporary directory
    std::filesystem::path launcher;  // the memory-measuring launcher program
    RunSlots* slots = nullptr;       // the processors shared by every run; none: no wait
    CompileBounds compile = {};
};

// Compiles the source and runs it once per case under the time limit. A
// compilation error is a normal answer ("CE"); the error text is one of the
// rejections (work folder, source file, compiler start).
Result<RunResult> compile_and_judge(const std::string& source_code,
                                    const std::vector<TestCaseInput>& testcases,
                                    const std::optional<std::string>& compiler_path,
                                    const std::optional<std::vector<std::string>>& flags,
                                    std::optional<std::uint64_t> time_limit_ms,
                                    const JudgeSetup& setup);
