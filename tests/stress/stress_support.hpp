/*
 * Loads the stress tests' program sources, points a stress run at a test's own temporary folder,
 * and checks that the run left no folder there.
 */
#pragma once

#include "stress/stress.hpp"
#include "test_support.hpp"

inline const std::filesystem::path k_stress_fixtures = k_fixtures / "stress";

// A fixture's source, with an "@NAME@" placeholder filled in.
inline std::string fixture(const std::string& name, const std::string& key = "", const std::string& value = "")
{
    auto text = read_text(k_stress_fixtures / name);
    // Each search starts again at the beginning, so value must not contain key; an empty key
    // leaves the text untouched.
    if (!key.empty())
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
            text.replace(at, key.size(), value);
    return text;
}

inline StressSetup stress_setup(const TempDir& temp) { return {.temp_dir = temp.path, .launcher = k_launcher}; }

inline bool holds_no_stress_folder(const TempDir& temp)
{
    for (const auto& e : std::filesystem::directory_iterator(temp.path))
        if (e.path().filename().string().starts_with("mird_stress_"))
            return false;
    return true;
}
