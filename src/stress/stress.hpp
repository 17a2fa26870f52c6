#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.hpp"
#include "records/result.hpp"
#include "runner/compile.hpp"

class Launcher;
class RunSlots;

struct StressSetup {
    std::filesystem::path temp_dir; // this user's temporary directory
    std::filesystem::path launcher; // the launcher program beside ours
    RunSlots* slots = nullptr;      // the processors shared by every run; none: no wait
    CompileBounds compile = {};
};

// Each test's folder in the temporary directory: this and a fresh UUID.
inline constexpr std::string_view k_stress_folder_prefix = "mird_stress_";

// Writes `name`.cpp into the folder and builds `name`.exe beside it, as
// `run_compiler` does, its temporaries in `temp_dir`; the error is the text
// the stress test reports as the compile failure.
Result<std::filesystem::path> compile_program(const std::string& name, const std::string& source,
                                              const std::string& compiler, const std::vector<std::string>& options,
                                              const std::filesystem::path& folder,
                                              const std::filesystem::path& temp_dir, Launcher* launcher = nullptr,
                                              const CompileBounds& bounds = {});

// Runs a built program on the input (none: end of input at once) under the
// limit; answers its output, or the text of why the run failed. Through a
// launcher everything the program starts ends with its run; without one it
// starts directly, leading a process group of its own that is killed with it.
Result<std::string> run_program(const std::filesystem::path& program, const std::optional<std::string>& input,
                                std::uint64_t limit_ms, Launcher* launcher = nullptr, RunSlots* slots = nullptr);

// Compiles the three programs in a folder of its own and runs rounds until
// the outputs differ, a program fails, or `max_rounds` rounds have passed.
// Its programs start only through a launcher.
Result<StressResult> run_stress_test(const std::string& sol_code, const std::string& brute_code,
                                     const std::string& gen_code, std::uint32_t max_rounds,
                                     std::optional<std::uint64_t> time_limit_ms,
                                     const std::optional<std::string>& compiler_path,
                                     const std::optional<std::vector<std::string>>& flags, const StressSetup& setup);
