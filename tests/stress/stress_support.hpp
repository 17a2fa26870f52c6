#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "stress/stress.hpp"

inline const std::filesystem::path k_launcher = VELTRIN_LAUNCHER_PATH;
inline const std::filesystem::path k_stress_fixtures = std::filesystem::path(VELTRIN_FIXTURES) / "stress";

inline std::string read_text(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fixture's source, with "@NAME@" placeholders filled in.
inline std::string fixture(const std::string& name, const std::string& key = "", const std::string& value = "")
{
    auto text = read_text(k_stress_fixtures / name);
    if (!key.empty())
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
            text.replace(at, key.size(), value);
    return text;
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
    StressSetup setup() const { return {.temp_dir = path, .launcher = k_launcher}; }
    bool holds_no_stress_folder() const
    {
        for (const auto& e : std::filesystem::directory_iterator(path))
            if (e.path().filename().string().starts_with("mird_stress_"))
                return false;
        return true;
    }
};
