#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "process/process.hpp"
#include "runner/judge.hpp"

inline const std::filesystem::path k_launcher = VELTRIN_LAUNCHER_PATH;
inline const std::filesystem::path k_fixtures = VELTRIN_FIXTURES;

// A launcher for one test; a test that cannot have one fails at once.
inline Launcher start_launcher()
{
    auto launcher = Launcher::start(k_launcher);
    if (!launcher)
        throw std::runtime_error(launcher.error());
    return std::move(*launcher);
}

inline std::string read_text(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A private temporary directory standing in for the system's, removed at the end.
struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "veltrin-test-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    JudgeSetup setup() const { return {.temp_dir = path, .launcher = k_launcher}; }
};

// Whether a process of that name (as it set it with PR_SET_NAME) exists, zombies included.
inline bool process_running(const std::string& name)
{
    for (const auto& e : std::filesystem::directory_iterator("/proc"))
        if (read_text(e.path() / "comm") == name + "\n")
            return true;
    return false;
}
